"""Times brightloom.import_markdown on a ~10 MB Markdown document built from
the CommonMark examples and the corpus skills, side by side with cmarkgfm
(parse and render to HTML) and markdown-it-py (parse to tokens), when they
are installed. Times are the best of a few runs, in CPU time of this process.

    PYTHONPATH=build/release/python python3 bench/bench_markdown.py [--mb 10] [--corpus ../shared/corpus]
"""

import argparse
import json
import time
from pathlib import Path

import brightloom

try:
    import cmarkgfm
except ImportError:
    cmarkgfm = None
try:
    from markdown_it import MarkdownIt
except ImportError:
    MarkdownIt = None

MB = 1_000_000


def find_corpus(explicit):
    here = Path(__file__).resolve().parent.parent
    for c in [explicit, here.parent / "shared" / "corpus", Path("/work/shared/corpus")]:
        if c and Path(c).is_dir():
            return Path(c)
    raise SystemExit("corpus not found; pass --corpus")


def build_document(corpus, size):
    pieces = [ex["markdown"] for ex in json.loads((corpus / "commonmark" / "examples.json").read_text())]
    pieces += [p.read_text(encoding="utf-8") for p in sorted((corpus / "skills").glob("*.md"))]
    stretch = "\n\n".join(pieces) + "\n\n"
    return (stretch * (size // len(stretch) + 1))[:size]


def best_of(fn, runs):
    best = float("inf")
    for _ in range(runs):
        t = time.process_time()
        fn()
        best = min(best, time.process_time() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--corpus")
    args = ap.parse_args()
    src = build_document(find_corpus(args.corpus), int(args.mb * MB))
    mb = len(src.encode()) / MB
    rows = [("brightloom.import_markdown", lambda: brightloom.import_markdown(src))]
    if cmarkgfm:
        rows.append(("cmarkgfm.markdown_to_html", lambda: cmarkgfm.markdown_to_html(src)))
    if MarkdownIt:
        md = MarkdownIt("commonmark").enable("table")
        rows.append(("markdown-it-py parse", lambda: md.parse(src)))
    ours = None
    print(f"input: {mb:.1f} MB of Markdown")
    for name, fn in rows:
        t = best_of(fn, args.runs if "markdown-it" not in name else 1)
        ours = ours or t
        print(f"{name:30s} {t * 1000:9.1f} ms  {mb / t:8.1f} MB/s  {t / ours:6.1f}x brightloom")
        if t != ours:
            print(f"{'  import_markdown / ' + name.split()[0].split('.')[0]:30s} {ours / t:9.3f}")


if __name__ == "__main__":
    main()
