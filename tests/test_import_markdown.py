"""Markdown import: CommonMark structure mapped onto the nearest WEK blocks."""
import hashlib
import json
from html.parser import HTMLParser
from pathlib import Path

import pytest

import brightloom

MARKERS = {"_wek_import_mode": "generic", "_wek_source_format": "markdown"}


def imp(src):
    return json.loads(brightloom.import_markdown(src))


def text(s):
    return {"type": "Text", "text": s}


def para(*inlines):
    return {"type": "Paragraph", "content": list(inlines)}


def kinds(doc):
    return [b["kind"] for b in doc["blocks"]]


NO_ATTRS = {"id": None, "pairs": {}}


def test_empty_document_has_only_the_import_markers():
    assert brightloom.import_markdown("") == (
        '{\n  "metadata": {\n    "_wek_import_mode": "generic",\n'
        '    "_wek_source_format": "markdown"\n  },\n  "blocks": []\n}'
    )


@pytest.mark.parametrize(
    "src, title, blocks",
    [
        ("# Title\n\nText", "Title", [para(text("Text"))]),
        ("# **Bold** title", "Bold title", []),
        ("# A\n# B", "A", [{"type": "Section", "attrs": NO_ATTRS, "title": [text("B")], "children": []}]),
        ("Intro\n\n# Title", None, [para(text("Intro")),
                                    {"type": "Section", "attrs": NO_ATTRS, "title": [text("Title")], "children": []}]),
        ("## Part\n\nText", None, [{"type": "Section", "attrs": NO_ATTRS, "title": [text("Part")], "children": []},
                                   para(text("Text"))]),
        # An empty level-1 heading gives no title; it stays a section.
        ("#\n\n# Real", None, [{"type": "Section", "attrs": NO_ATTRS, "title": [], "children": []},
                               {"type": "Section", "attrs": NO_ATTRS, "title": [text("Real")], "children": []}]),
        # Raw HTML leaves no block, so the heading after it is still first.
        ("<div>x</div>\n\n# Title\n\nText", "Title", [para(text("Text"))]),
        # Any block before it, even a rule or a quote, keeps it a section.
        ("---\n# T", None, [{"type": "ThematicBreak"},
                            {"type": "Section", "attrs": NO_ATTRS, "title": [text("T")], "children": []}]),
        ("> q\n\n# T", None, [{"type": "BlockQuote", "content": [{"kind": para(text("q")),
                                                                  "span": {"start": 0, "end": 0}}]},
                               {"type": "Section", "attrs": NO_ATTRS, "title": [text("T")], "children": []}]),
        # A level-1 heading inside a quote is not the title.
        ("> # Q", None, [{"type": "BlockQuote", "content": [
            {"kind": {"type": "Section", "attrs": NO_ATTRS, "title": [text("Q")], "children": []},
             "span": {"start": 0, "end": 0}}]}]),
    ],
)
def test_headings_and_title(src, title, blocks):
    doc = imp(src)
    expected_meta = dict(MARKERS)
    if title is not None:
        expected_meta["title"] = title
    assert doc["metadata"] == expected_meta
    assert kinds(doc) == blocks


@pytest.mark.parametrize(
    "src, block",
    [
        ("- a\n- b", {"type": "List", "ordered": False, "items": [
            {"content": [text("a")], "children": []}, {"content": [text("b")], "children": []}]}),
        ("3. x", {"type": "List", "ordered": True, "items": [{"content": [text("x")], "children": []}]}),
        ("- a\n\n- b", {"type": "List", "ordered": False, "items": [
            {"content": [], "children": [{"kind": para(text("a")), "span": {"start": 0, "end": 0}}]},
            {"content": [], "children": [{"kind": para(text("b")), "span": {"start": 0, "end": 0}}]}]}),
        ("> [!NOTE]\n> text", {"type": "BlockQuote", "content": [
            {"kind": para(text("[!NOTE]"), {"type": "SoftBreak"}, text("text")), "span": {"start": 0, "end": 0}}]}),
        ("```python\nprint(1)\n```", {"type": "CodeBlock", "lang": "python", "attrs": NO_ATTRS, "code": "print(1)\n"}),
        ("```py thon\nx\n```", {"type": "CodeBlock", "lang": "py thon", "attrs": NO_ATTRS, "code": "x\n"}),
        ("```\nx\n```", {"type": "CodeBlock", "lang": None, "attrs": NO_ATTRS, "code": "x\n"}),
        ("    indented\n", {"type": "CodeBlock", "lang": None, "attrs": NO_ATTRS, "code": "indented\n"}),
        ("| a | b |\n|---|---|\n| 1 | 2 |", {"type": "Table", "attrs": NO_ATTRS, "caption": None,
                                             "headers": [[text("a")], [text("b")]],
                                             "rows": [[[text("1")], [text("2")]]]}),
        # An escaped pipe in a table cell is a pipe, inside code spans too.
        ("| a \\| b | `c\\|d` |\n|---|---|\n| *`\\|`* | `\\\\|` |",
         {"type": "Table", "attrs": NO_ATTRS, "caption": None,
          "headers": [[text("a | b")], [{"type": "InlineCode", "code": "c|d"}]],
          "rows": [[[{"type": "Emphasis", "content": [{"type": "InlineCode", "code": "|"}]}],
                    [{"type": "InlineCode", "code": "\\|"}]]]}),
        ("`a\\|b`", para({"type": "InlineCode", "code": "a\\|b"})),
        ("---", {"type": "ThematicBreak"}),
        ("![logo *x*](l.png)", para({"type": "Image", "alt": "logo x", "src": "l.png"})),
        ("[site](u)", para({"type": "Link", "text": [text("site")], "url": "u"})),
        ("[t](a&amp;b \"title\")", para({"type": "Link", "text": [text("t")], "url": "a&b"})),
        ("a <b>x</b> c", para(text("a "), text("x"), text(" c"))),
        ("~~x~~ [^1]", para(text("~~x~~ [^1]"))),
        ("*a* **b** `c`", para({"type": "Emphasis", "content": [text("a")]}, text(" "),
                               {"type": "Strong", "content": [text("b")]}, text(" "),
                               {"type": "InlineCode", "code": "c"})),
        ("a  \nb\nc", para(text("a"), {"type": "HardBreak"}, text("b"), {"type": "SoftBreak"}, text("c"))),
        # Character references, decoded as CommonMark requires.
        ("&amp; &copy; &#65; &#x42; &#0; &bogus; &ngE;", para(text("& \u00a9 A B \ufffd &bogus; \u2267\u0338"))),
        ("a\0b", para(text("a\ufffdb"))),
    ],
)
def test_block_mapping(src, block):
    assert kinds(imp(src)) == [block]


def test_raw_html_block_vanishes():
    assert kinds(imp("<div>\nhello\n</div>\n\nafter")) == [para(text("after"))]


def test_every_span_is_zero():
    doc = imp("# T\n\n> q\n\n- a\n\n  b\n\n1. x\n\n```\nc\n```\n\n| a |\n|---|\n| 1 |\n\n---\n")

    def walk(blocks):
        for b in blocks:
            assert b["span"] == {"start": 0, "end": 0}
            k = b["kind"]
            walk(k.get("children", []))
            if k["type"] == "BlockQuote":
                walk(k["content"])
            for item in k.get("items", []):
                walk(item["children"])

    walk(doc["blocks"])


@pytest.mark.parametrize(
    "src",
    ["> " * 100_000 + "x", "*" * 100_000 + "a" + "*" * 100_000, "- " * 100_000 + "x",
     "[" * 100_000 + "x" + "]" * 100_000, "<div>" * 50_000,
     # md4c leaves strong and emphasis spans here that it never entered.
     "![[[foo](uri1)](uri2)](u****fri3o)o***\n*\n"],
)
def test_hostile_nesting_imports(src):
    doc = imp(src)
    assert doc["metadata"]["_wek_source_format"] == "markdown"


def test_nesting_is_bounded_and_keeps_the_text():
    doc = imp("> " * 1000 + "deep")
    depth, blocks = 0, doc["blocks"]
    while blocks and blocks[0]["kind"]["type"] == "BlockQuote":
        depth += 1
        blocks = blocks[0]["kind"]["content"]
    assert depth == 39  # the nesting bound
    assert blocks[0]["kind"] == para(text("deep"))


# One line of a long paragraph: text that arrives in several pieces (an entity
# splits it) and must stay one Text, followed by spans and a line break.
LONG_LINE = "x&amp;y *e* [l](u) `c` ![i](s) z\n"
LONG_LINE_INLINES = [text("x&y "), {"type": "Emphasis", "content": [text("e")]}, text(" "),
                     {"type": "Link", "text": [text("l")], "url": "u"}, text(" "),
                     {"type": "InlineCode", "code": "c"}, text(" "),
                     {"type": "Image", "alt": "i", "src": "s"}, text(" z")]


def long_paragraph(lines):
    inlines = []
    for k in range(lines):
        if k:
            inlines.append({"type": "SoftBreak"})
        inlines += LONG_LINE_INLINES
    return para(*inlines)


def quoted(*blocks):
    return {"type": "BlockQuote", "content": [{"kind": b, "span": {"start": 0, "end": 0}} for b in blocks]}


# Paragraphs and quotes of any length, written while they are read: every
# inline in order, pieces of one text joined, nothing lost at any length.
@pytest.mark.parametrize("lines", [1, 7, 8, 9, 64, 300])
@pytest.mark.parametrize(
    "wrap, expected",
    [
        (lambda body: body, lambda p: [p]),
        (lambda body: "> " + body.replace("\n", "\n> "), lambda p: [quoted(p)]),
        (lambda body: "> > " + body.replace("\n", "\n> > "), lambda p: [quoted(quoted(p))]),
        (lambda body: "# T\n\n" + body + "\n- i\n\n" + body, lambda p: [
            p, {"type": "List", "ordered": False, "items": [{"content": [text("i")], "children": []}]}, p]),
    ],
)
def test_long_paragraphs_keep_every_inline(lines, wrap, expected):
    body = LONG_LINE * lines
    assert kinds(imp(wrap(body.rstrip("\n")))) == expected(long_paragraph(lines))


def test_long_quote_keeps_every_block_in_order():
    src = "".join(f"> p{k}\n>\n> - i{k}\n>\n" for k in range(200))
    blocks = []
    for k in range(200):
        blocks += [para(text(f"p{k}")),
                   {"type": "List", "ordered": False, "items": [{"content": [text(f"i{k}")], "children": []}]}]
    assert kinds(imp(src)) == [quoted(*blocks)]


def test_container_left_open_by_the_reader_reads_as_before():
    # md4c's events here leave a container open to the end; the result is
    # what the document built whole always gave, not a cut-off stream.
    src = "[link](<*oo\nba[foo *bar](baz*r)\n>)\n"
    assert kinds(imp(src)) == [quoted(para(text(")")))]


def available_memory() -> int:
    """Bytes the kernel says can be allocated without swapping (0 when unknown)."""
    try:
        with open("/proc/meminfo", encoding="ascii") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) << 10
    except OSError:
        pass
    return 0


MD_LIMIT = 2**32 - 1  # the Markdown reader counts bytes in 32 bits


@pytest.mark.skipif(available_memory() < 12 << 30, reason="needs 12 GiB of free memory for a 4 GiB source")
def test_source_longer_than_the_reader_takes_is_refused_not_cut():
    # Once imported as a 17-character paragraph: the length wrapped around.
    tail = "\n\n# Tail heading\n"
    source = tail.rjust(MD_LIMIT + 1, "a")  # one allocation, no copy
    with pytest.raises(ValueError) as error:
        brightloom.import_markdown(source)
    del source
    assert str(error.value) == (f"Markdown source too long: {MD_LIMIT + 1} bytes, the limit is {MD_LIMIT} "
                                "bytes (4 GiB); split it into smaller files")


# ---- CommonMark examples -------------------------------------------------------

BLOCK_TAGS = {"p": "p", "h1": "h", "h2": "h", "h3": "h", "h4": "h", "h5": "h", "h6": "h",
              "ul": "ul", "ol": "ol", "blockquote": "blockquote", "pre": "pre", "hr": "hr",
              "table": "table"}


class _BlockTags(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []

    def handle_starttag(self, tag, attrs):
        if tag in BLOCK_TAGS:
            self.tags.append(BLOCK_TAGS[tag])


def expected_block_tags(html):
    p = _BlockTags()
    p.feed(html)
    return p.tags


def imported_block_tags(doc):
    tags = ["h"] if "title" in doc["metadata"] else []
    names = {"Paragraph": "p", "Section": "h", "BlockQuote": "blockquote", "CodeBlock": "pre",
             "ThematicBreak": "hr", "Table": "table"}

    def walk(blocks):
        for b in blocks:
            k = b["kind"]
            if k["type"] == "List":
                tags.append("ol" if k["ordered"] else "ul")
                for item in k["items"]:
                    walk(item["children"])
            else:
                tags.append(names[k["type"]])
                walk(k.get("children", []))
                if k["type"] == "BlockQuote":
                    walk(k["content"])

    walk(doc["blocks"])
    return tags


# Raw HTML is dropped by the importer, while the expected HTML keeps it
# verbatim; where that raw HTML holds block tags (tables, pre, textarea) or
# swallows a paragraph (a comment), the block structures differ. Any other
# disagreement is a mapping fault.
RAW_HTML_BLOCK_EXAMPLES = [148, 149, 160, 171, 173, 192, 193, 628]


def test_commonmark_examples_import_with_matching_block_structure(corpus_dir):
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text(encoding="utf-8"))
    disagreements = [ex["example"] for ex in examples
                     if imported_block_tags(imp(ex["markdown"])) != expected_block_tags(ex["html"])]
    assert disagreements == RAW_HTML_BLOCK_EXAMPLES


# Digests of what every real Markdown input imports to: the CommonMark examples
# (grouped by section), the field skills and the reference skills, plus small
# instances of the link-heavy documents that once made the reader slow. A
# change of the reader or of its bounds must leave them as they were: a change
# here needs a reason. Regenerate with
#   python -c "import sys; sys.path[:0] = ['tests']; import test_import_markdown as t, conftest as c; \
#              t.write_real_input_digests(c.find_corpus())"
REAL_INPUT_DIGESTS = Path(__file__).parent / "golden" / "markdown_import_digests.json"

LINK_HEAVY = {
    "links in one paragraph": "[a]\n" * 300,
    "inline links": "[a](b)\n" * 300,
    "inline images": "![a](b)\n" * 300,
    "links in a quote": "> [a]\n" * 300,
    "reference links": "".join(f"[r{k}]: /u{k} 'T{k}'\n" for k in range(50)) + "\n"
    + "".join(f"[r{k % 60}]\n[x\n{k}][r{k % 50}] [r{k}][]\n" for k in range(300)),
    "links across lines": "".join(f"[a\nb{k}](\n/u{k}\n't\nt') " for k in range(300)),
}


def real_markdown_inputs(corpus):
    groups = {}
    for ex in json.loads((corpus / "commonmark" / "examples.json").read_text()):
        groups.setdefault("commonmark: " + ex["section"], []).append(ex["markdown"])
    for folder in ("skills", "skills-field"):
        for path in sorted((corpus / folder).glob("*.md")):
            groups[f"{folder}/{path.name}"] = [path.read_text(encoding="utf-8")]
    groups.update({name: [text] for name, text in LINK_HEAVY.items()})
    return groups


def real_input_digests(corpus):
    digests = {}
    for name, texts in real_markdown_inputs(corpus).items():
        h = hashlib.sha256()
        for text in texts:
            h.update(brightloom.import_markdown(text).encode("utf-8", "surrogatepass"))
        digests[name] = h.hexdigest()[:16]
    return digests


def write_real_input_digests(corpus):
    REAL_INPUT_DIGESTS.write_text(json.dumps(real_input_digests(corpus), indent=0, sort_keys=True) + "\n")


def test_real_inputs_import_as_before(corpus_dir):
    expected = json.loads(REAL_INPUT_DIGESTS.read_text())
    actual = real_input_digests(corpus_dir)
    assert sorted(actual) == sorted(expected)
    assert [name for name in expected if actual[name] != expected[name]] == []
