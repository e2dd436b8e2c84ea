"""Markdown import: CommonMark structure mapped onto the nearest WEK blocks."""
import json
from html.parser import HTMLParser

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
    assert 100 < depth < 1000
    assert blocks[0]["kind"] == para(text("deep"))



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
