"""The nesting bound: every document the readers build reads back.

`parse`, `import_markdown`, `import_html` and `import_skill_md` stop nesting at
one bound, counted over blocks and inlines together, so that the deepest
document any of them builds stays within the 127 JSON levels that `render`
reads. Here each reader meets documents nested past the bound in every way its
syntax allows, and what it builds is rendered back."""

import hashlib
import itertools
import json
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import brightloom
from conftest import SMALL_THREAD_STACK

JSON_LIMIT = 127  # levels of arrays and objects the JSON reader takes
PAST = 60         # wrappers around a leaf: past every bound
# Numbers of wrappers that reach the bound exactly, whether a wrapper costs
# one level of it (quotes) or two (list items), and one past every bound.
COUNTS = [*range(17, 22), *range(36, 42), PAST]


def json_depth(text):
    """Levels of JSON arrays and objects, counted as the reader counts them."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


def lines_under(prefix, first=None):
    """A wrapper that puts `prefix` before every line of the body (and an
    optional `first` line above it)."""
    def wrap(body):
        inner = "\n".join(prefix + line if line else prefix.rstrip() for line in body.split("\n"))
        return inner if first is None else first + "\n" + inner
    return wrap


# ---- WEK source ------------------------------------------------------------------

WEK_WRAPPERS = {
    "quote": lines_under("> "),
    "list item": lines_under("  ", "- item"),
    "section": lambda body: "@section: s\n" + lines_under("> ")(body),
    "skill": lambda body: "@skill: s\n" + body,
}

DEEP_INLINE = "**~[*x*](u)~**"  # every inline container the syntax nests
WEK_LEAVES = {
    "paragraph": DEEP_INLINE,
    "list item text": "- " + DEEP_INLINE,
    "table": "@table\n| " + DEEP_INLINE + " | b |\n| c | d |",
    "strong run": "**" * 100,
    "skill text": "@skill: " + DEEP_INLINE + "\n" + DEEP_INLINE,
    "section title": "@section: " + DEEP_INLINE + "\nbody",
}

# ---- Markdown ----------------------------------------------------------------------

MD_WRAPPERS = {
    "quote": lines_under("> "),
    "list item": lines_under("  ", "- item\n"),
    "ordered item": lines_under("   ", "1. item\n"),
    "html block": lambda body: "<div>\n\n" + body + "\n\n</div>",
}

MD_DEEP_INLINE = "*a **b " * 20 + "x" + " b** a*" * 20
MD_LEAVES = {
    "paragraph": MD_DEEP_INLINE,
    "list item text": "- " + MD_DEEP_INLINE,
    "heading": "# " + MD_DEEP_INLINE,
    "table": "| a | b |\n|---|---|\n| " + MD_DEEP_INLINE + " | d |",
    "link text": "[" + MD_DEEP_INLINE + "](u)",
}

# ---- HTML --------------------------------------------------------------------------

HTML_WRAPPERS = {
    "quote": lambda body: "<blockquote>" + body + "</blockquote>",
    "list item": lambda body: "<ul><li>" + body + "</li></ul>",
    "section": lambda body: "<section><h2>t</h2>" + body + "</section>",
    "marked skill": lambda body: '<div class="wek-skill wek-skill-skill">' + body + "</div>",
}

HTML_DEEP_INLINE = "<b><i><a href=u><em>" * 40 + "x"
HTML_LEAVES = {
    "paragraph": "<p>" + HTML_DEEP_INLINE + "</p>",
    "list item text": "<ul><li>" + HTML_DEEP_INLINE + "</li></ul>",
    "table": "<table><tr><td>" + HTML_DEEP_INLINE + "</td></tr></table>",
    "heading": "<h2>" + HTML_DEEP_INLINE + "</h2><p>x</p>",
}


def skill_document(source):
    """The skill block `import_skill_md` reads, as the one block of a document."""
    document = {"metadata": {}, "blocks": [json.loads(brightloom.import_skill_md(source))]}
    return json.dumps(document, indent=2, ensure_ascii=False)


# name: (read, wrappers, leaves, the JSON depth the deepest case reaches at least)
READERS = {
    "parse": (brightloom.parse, WEK_WRAPPERS, WEK_LEAVES, JSON_LIMIT - 2),
    "import_markdown": (brightloom.import_markdown, MD_WRAPPERS, MD_LEAVES, JSON_LIMIT - 2),
    "import_skill_md": (skill_document, MD_WRAPPERS, MD_LEAVES, 6),  # sections of text: flat
    "import_html": (brightloom.import_html, HTML_WRAPPERS, HTML_LEAVES, JSON_LIMIT - 12),
    "clean_html": (brightloom.clean_html, HTML_WRAPPERS, HTML_LEAVES, JSON_LIMIT - 12),
}


def nest(wrappers, leaf, count):
    """`leaf` in `count` wrappers, the first innermost, the list repeated as needed."""
    for wrap in itertools.islice(itertools.cycle(wrappers), count):
        leaf = wrap(leaf)
    return leaf


def deep_cases(wrappers, leaves):
    """Every leaf in one kind of wrapper inside any number of another kind, and
    in all kinds in turn, past the bound."""
    kinds = list(wrappers.values())
    for leaf in leaves.values():
        yield nest(kinds, leaf, PAST)
        for inner, outer in itertools.product(kinds, kinds):
            for count in COUNTS:
                yield outer_of(nest([inner], leaf, 1), outer, count)


def outer_of(text, wrap, count):
    for _ in range(count):
        text = wrap(text)
    return text


def reads_back(ir):
    """The document renders, and its JSON IR reads back unchanged."""
    assert json_depth(ir) <= JSON_LIMIT
    assert brightloom.render(ir, "json") == ir
    assert brightloom.render(ir, "html")


@pytest.mark.parametrize("reader", READERS)
def test_the_deepest_document_of_each_reader_reads_back(reader):
    read, wrappers, leaves, reached = READERS[reader]
    deepest = 0
    for source in deep_cases(wrappers, leaves):
        ir = read(source)
        reads_back(ir)
        deepest = max(deepest, json_depth(ir))
    # The cases reach the bound, so the check above is not idle.
    assert deepest >= reached


@settings(max_examples=60, deadline=None)
@given(reader=st.sampled_from(sorted(READERS)), data=st.data())
def test_any_mix_of_containers_reads_back(reader, data):
    read, wrappers, leaves, _ = READERS[reader]
    chain = data.draw(st.lists(st.sampled_from(sorted(wrappers)), max_size=PAST))
    leaf = leaves[data.draw(st.sampled_from(sorted(leaves)))]
    reads_back(read(nest([wrappers[name] for name in chain], leaf, len(chain))))


# ---- a fixed stack budget ------------------------------------------------------------

# Runs in a child process, so that a stack overflow fails the test instead of
# killing pytest: every hostile case through every function, in a thread with
# the stack a musl-based system gives a thread by default.
SMALL_STACK_CHILD = """
import json, sys, threading
sys.path.insert(0, {tests!r})
import brightloom
import test_limits as t

def run(name, call):
    print(name, flush=True)  # the last name printed is the case that crashed
    try:
        call()
    except ValueError:
        pass

def every_case():
    for name, source in t.HOSTILE_WEK.items():
        run("wek " + name, lambda: t.every_wek_function(source))
        run("wek render " + name, lambda: [brightloom.render(brightloom.parse(source), f) for f in t.FORMATS])
    for name, source in {{**t.HOSTILE_MARKDOWN, **t.HOSTILE_SKILL_MD}}.items():
        run("markdown " + name, lambda: [brightloom.import_markdown(source), brightloom.import_skill_md(source)])
        run("markdown render " + name,
            lambda: [brightloom.render(brightloom.import_markdown(source), f) for f in t.FORMATS])
    deep_ir = [t.OPEN + t.PARAGRAPH + '{{"type": "Strong", "content": [' * 10**5,
               t.OPEN + '{{"kind": {{"type": "BlockQuote", "content": [' * 10**5,
               t.OPEN + '{{"kind": {{"type": "List", "ordered": false, "items": [{{"content": [], "children": [' * 10**5,
               t.OPEN + '{{"kind": {{"type": "Section", "attrs": {{"id": null, "pairs": {{}}}}, "title": null, '
                        '"children": [' * 10**5]
    deep_ir += [json.dumps(t.nested_document(q, e)) for q, e in ((39, 2), (1, 59), (21, 29))]
    for k, ir in enumerate(deep_ir):
        run("render json ir " + str(k), lambda: [brightloom.render(ir, f) for f in t.FORMATS])
    print("done", flush=True)

threading.stack_size({stack})
worker = threading.Thread(target=every_case)
worker.start()
worker.join()
"""


def test_hostile_cases_fit_a_128_kib_thread_stack():
    script = SMALL_STACK_CHILD.format(tests=str(Path(__file__).parent), stack=SMALL_THREAD_STACK)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    last = child.stdout.splitlines()[-1:] or ["(nothing)"]
    assert child.returncode == 0 and last == ["done"], f"status {child.returncode} in: {last[0]}\n{child.stderr}"


# ---- real documents are read as before ------------------------------------------------

# Digests of what the CommonMark examples and the real skills read to, through
# each reader of Markdown or WEK text (the real pages are checked by
# test_import_html). The bound must leave every real document as it was: a
# change here needs a reason. Regenerate with
#   python -c "import sys; sys.path[:0] = ['tests']; import test_nesting as t, conftest as c; \
#              t.write_real_document_digests(c.find_corpus())"
REAL_DOCUMENT_DIGESTS = Path(__file__).parent / "golden" / "real_document_digests.json"
TEXT_READERS = ("parse", "import_markdown", "import_skill_md")


def real_documents(corpus):
    examples = json.loads((corpus / "commonmark" / "examples.json").read_text(encoding="utf-8"))
    yield "commonmark", [example["markdown"] for example in examples]
    for folder in ("skills-field", "skills"):
        paths = sorted((corpus / folder).glob("*.md"))
        yield folder, [path.read_text(encoding="utf-8", errors="replace") for path in paths]


def real_document_digests(corpus):
    digests = {}
    for group, texts in real_documents(corpus):
        for reader in TEXT_READERS:
            h = hashlib.sha256()
            for text in texts:
                h.update(getattr(brightloom, reader)(text).encode("utf-8", "surrogatepass"))
            digests[f"{group} {reader}"] = h.hexdigest()[:16]
    return digests


def write_real_document_digests(corpus):
    REAL_DOCUMENT_DIGESTS.write_text(json.dumps(real_document_digests(corpus), indent=0, sort_keys=True) + "\n")


def test_real_documents_read_as_before(corpus_dir):
    expected = json.loads(REAL_DOCUMENT_DIGESTS.read_text())
    actual = real_document_digests(corpus_dir)
    assert [name for name in expected if actual.get(name) != expected[name]] == []
