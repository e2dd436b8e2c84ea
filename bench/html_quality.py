"""Scores the text of clean_html's blocks (and, for reference, of
import_html's and of BeautifulSoup's get_text) against the article bodies of
the article-extraction corpus with that benchmark's measure: the pages'
\\w+ tokens in shingles of four, matched as multisets, tp/fp/fn normalised
per page; precision and recall are the means over the pages (pages without
predicted, resp. true, shingles left out) and F1 is computed from the two
means.

    PYTHONPATH=build/release/python python3 bench/html_quality.py
"""

import json
import re
import statistics
from collections import Counter

import brightloom
from html_pages import load_pages

TOKEN = re.compile(r"\w+", re.UNICODE)
SHINGLE = 4


def shingles(text):
    tokens = TOKEN.findall(text or "")
    grams = [tuple(tokens[i : i + SHINGLE]) for i in range(max(1, len(tokens) - SHINGLE + 1))]
    return Counter(g for g in grams if g)


def match(true, pred):
    t, p = shingles(true), shingles(pred)
    tp = sum((t & p).values())
    fp = sum((p - t).values())
    fn = sum((t - p).values())
    total = tp + fp + fn
    return (tp / total, fp / total, fn / total) if total else (0.0, 0.0, 0.0)


def precision(tp, fp, fn):
    if fp == fn == 0:
        return 1.0
    return 0.0 if tp == fp == 0 else tp / (tp + fp)


def recall(tp, fp, fn):
    if fp == fn == 0:
        return 1.0
    return 0.0 if tp == fn == 0 else tp / (tp + fn)


def score(results):
    p = statistics.mean(precision(*r) for r in results if r[0] + r[1] > 0)
    r = statistics.mean(recall(*r) for r in results if r[0] + r[2] > 0)
    return 2 * p * r / (p + r), p, r


def inline_text(inlines):
    out = []
    for node in inlines:
        kind = node["type"]
        if kind == "Text":
            out.append(node["text"])
        elif kind == "InlineCode":
            out.append(node["code"])
        elif kind == "Link":
            out.append(inline_text(node["text"]))
        elif kind in ("Emphasis", "Strong", "Footnote"):
            out.append(inline_text(node["content"]))
        elif kind in ("SoftBreak", "HardBreak"):
            out.append("\n")
    return "".join(out)


def block_lines(blocks, lines):
    """The text of every block, one block per line (imported trees are at
    most a few hundred levels deep)."""
    for block in blocks:
        kind = block["kind"]
        name = kind["type"]
        for key in ("title", "caption"):
            if kind.get(key):
                lines.append(inline_text(kind[key]))
        if name == "CodeBlock":
            lines.append(kind["code"])
        elif name == "Table":
            for row in [kind["headers"], *kind["rows"]]:
                lines.append("\t".join(inline_text(cell) for cell in row))
        elif name == "List":
            for item in kind["items"]:
                lines.append(inline_text(item["content"]))
                block_lines(item["children"], lines)
        elif name in ("Section", "SkillBlock"):
            if name == "SkillBlock":
                lines.append(inline_text(kind["content"]))
            block_lines(kind["children"], lines)
        elif name == "BlockQuote":
            block_lines(kind["content"], lines)
        elif "content" in kind:
            lines.append(inline_text(kind["content"]))
    return lines


def block_text(json_ir):
    return "\n".join(block_lines(json.loads(json_ir)["blocks"], []))


def main():
    root, pages = load_pages()
    truth = json.loads((root / "ground-truth.json").read_text(encoding="utf-8"))
    systems = {
        "clean_html": lambda page: block_text(brightloom.clean_html(page)),
        "import_html": lambda page: block_text(brightloom.import_html(page)),
    }
    try:
        import lxml  # noqa: F401
        from bs4 import BeautifulSoup

        systems["BeautifulSoup get_text"] = lambda page: BeautifulSoup(page, "lxml").get_text()
    except ImportError:
        pass
    print(f"{len(pages)} pages; shingles of {SHINGLE} tokens")
    print(f"{'system':24} {'F1':>6} {'precision':>10} {'recall':>7}")
    for name, extract in systems.items():
        results = [match(truth[key].get("articleBody", ""), extract(page)) for key, page in pages]
        f1, p, r = score(results)
        print(f"{name:24} {f1:6.3f} {p:10.3f} {r:7.3f}")


if __name__ == "__main__":
    main()
