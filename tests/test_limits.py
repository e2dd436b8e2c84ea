"""Hostile sizes and depths through every entry point: each call returns (or
fails with ValueError) promptly, without exhausting the C stack.

The readers bound nesting at 39 levels, blocks and inlines counted together
(WEK and Markdown containers, inline nesting, HTML elements), which keeps what
they build within the 127 JSON levels the JSON reader takes; everything that
walks a tree recurses once per level, so these inputs are the deepest trees
there are."""

import json

import pytest

import brightloom
from test_skill_import import expected_outline

FORMATS = ["html", "markdown", "lml", "lml-compact", "lml-moderate", "lml-aggressive",
           "lml-conservative", "json"]
KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
PUBLIC = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg="
SIGNATURE = "A" * 86 + "=="

# WEK source that nests as deep as the parser lets it, or runs long.
HOSTILE_WEK = {
    "quotes": "> " * 10**6 + "x",
    "strong": "**" * 10**6,
    "emphasis": "*a " * 10**5,
    "links": "[" * 10**5 + "x" + "](u)" * 10**5,
    "footnotes": "~" * 10**5,
    "skill containers": "@skill\n" * 10**5,
    "scenarios in a skill": "@skill\n" + "@scenario\n@step: s\n" * 10**4,
    "sections in quotes": "\n".join("> " * k + "@section: s" for k in range(300)),
    "list items in quotes": "- a\n" + "\n".join("  > " * (k + 1) + "- a" for k in range(300)),
    "quoted skills": "".join("> " * k + "@skill: s\n" for k in range(300)),
    "inline in a skill": "@skill: " + "**[" * 10**5,
    "long line": "x" * 4 * 10**6,
    "many lines": "@step: s\n" * 10**5,
    "table": "@table\n" + "|" * 10**5 + "\n" + "| a " * 10**4 + "\n",
}


def every_wek_function(source):
    """Runs every function that reads WEK source; returns the results."""
    out = [brightloom.parse(source), brightloom.migrate_syntax(source)]
    out += [brightloom.compile(source, f) for f in FORMATS]
    out += [brightloom.lint(source), brightloom.scan(source), brightloom.infer(source, 0.0)]
    for skill_function in (brightloom.hash_skill, brightloom.export_skill_md,
                           lambda s: brightloom.sign_skill(s, KEY),
                           lambda s: brightloom.verify_skill(s, SIGNATURE, PUBLIC)):
        try:
            out.append(skill_function(source))
        except ValueError as error:
            assert str(error) == "No @skill block found"
    return out


@pytest.mark.parametrize("source", HOSTILE_WEK.values(), ids=HOSTILE_WEK.keys())
def test_hostile_wek_through_every_function(source):
    results = every_wek_function(source)
    # The JSON IR of any tree the parser builds reads back.
    assert brightloom.render(results[0], "json") == results[0]


HOSTILE_MARKDOWN = {
    "quotes": "> " * 10**5 + "x",
    "lists": "- " * 10**5 + "x",
    "ordered lists": "1. " * 10**5 + "x",
    "indented lists": "".join(" " * (2 * k) + "- x\n" for k in range(2000)),
    "emphasis": "*" * 10**6,
    "strong": "**a" * 10**5,
    "links": "[" * 10**5 + "x" + "](u)" * 10**5,
    "images": "![" * 10**5,
    "html": "<div>" * 10**5,
    "table": "|" * 10**5 + "\n|" + "-|" * 10**4 + "\n",
}


@pytest.mark.parametrize("source", HOSTILE_MARKDOWN.values(), ids=HOSTILE_MARKDOWN.keys())
def test_hostile_markdown(source):
    ir = brightloom.import_markdown(source)
    for f in ("html", "markdown", "lml-aggressive"):
        brightloom.render(ir, f)  # reads back: no ValueError
    check_skill_import(source)


HOSTILE_HTML = {
    "divs": "<div>" * 10**5 + "x",
    "closed divs": "<div>" * 10**5 + "x" + "</div>" * 10**5,
    "quotes": "<blockquote>" * 10**5 + "x",
    "lists": "<ul><li>" * 10**5 + "x",
    "inline": "<b><i>" * 10**5 + "<a href=u>" * 10**5 + "x",
    "tables": "<table><tr><td>" * 10**4 + "x",
    "marked sections": '<section class="wek-section"><h2>t</h2>' * 10**4,
    "marked skills": '<div class="wek-skill wek-skill-skill">' * 10**4,
    "articles": "<article><main>" * 10**4 + "<p>x</p>",
}


@pytest.mark.parametrize("source", HOSTILE_HTML.values(), ids=HOSTILE_HTML.keys())
def test_hostile_html(source):
    for ir in (brightloom.import_html(source), brightloom.import_html(source, True),
               brightloom.clean_html(source)):
        for f in ("html", "markdown"):
            brightloom.render(ir, f)  # reads back: no ValueError


HOSTILE_SKILL_MD = {
    "long front matter": "---\n" + "a: b\n" * 10**5 + "---\n",
    "deep front matter": "---\n" + "- " * 10**5 + "\n---\n",
    "many steps": "## Steps\n" + "1. x\n" * 10**5,
    "hashes": "#" * 10**6,
    "quotes": "> " * 10**5 + "x",
}


@pytest.mark.parametrize("source", HOSTILE_SKILL_MD.values(), ids=HOSTILE_SKILL_MD.keys())
def test_hostile_skill_md(source):
    check_skill_import(source)


def check_skill_import(source):
    """The skill's name, title and number of children, as a plain reading of the text gives them."""
    pairs, title, children = expected_outline(source)
    block = json.loads(brightloom.import_skill_md(source))["kind"]
    assert block["skill_type"] == "Skill"
    assert block["attrs"]["pairs"]["name"] == pairs.get("name", title or "Untitled Skill")
    assert block["title"] == (None if title is None else [{"type": "Text", "text": title}])
    assert len(block["children"]) == children


def json_depth(value):
    """Levels of JSON arrays and objects, counted as the reader counts them."""
    if isinstance(value, dict):
        return 1 + max((json_depth(v) for v in value.values()), default=0)
    if isinstance(value, list):
        return 1 + max((json_depth(v) for v in value), default=0)
    return 0


def nested_document(quotes, emphasis):
    """A document of `quotes` block quotes around a paragraph whose text sits
    inside `emphasis` nested emphases."""
    inline = {"type": "Text", "text": "deep"}
    for _ in range(emphasis):
        inline = {"type": "Emphasis", "content": [inline]}
    block = {"kind": {"type": "Paragraph", "content": [inline]}, "span": {"start": 0, "end": 0}}
    for _ in range(quotes):
        block = {"kind": {"type": "BlockQuote", "content": [block]}, "span": {"start": 0, "end": 0}}
    return {"metadata": {}, "blocks": [block]}


@pytest.mark.parametrize("quotes, emphasis", [(39, 2), (1, 59), (21, 29)])
def test_json_ir_at_the_depth_limit(quotes, emphasis):
    document = nested_document(quotes, emphasis)
    assert json_depth(document) == 127
    ir = json.dumps(document)
    for f in FORMATS:
        assert brightloom.render(ir, f)
    assert brightloom.render(ir, "json") == json.dumps(document, indent=2, ensure_ascii=False)

    deeper = json.dumps(nested_document(quotes, emphasis + 1))
    with pytest.raises(ValueError, match="^Invalid JSON IR: recursion limit exceeded"):
        brightloom.render(deeper, "html")


OPEN = '{"metadata": {}, "blocks": ['
PARAGRAPH = '{"kind": {"type": "Paragraph", "content": ['


@pytest.mark.parametrize("text", [
    OPEN + '{"kind": {"type": "BlockQuote", "content": [' * 10**5 + "]}}" * 10**5 + "]}",
    OPEN + PARAGRAPH + '{"type": "Strong", "content": [' * 10**6,
    OPEN + '{"kind": {"type": "List", "ordered": false, "items": [{"content": [], "children": [' * 10**5,
    OPEN + '{"kind": {"type": "Section", "attrs": {"id": null, "pairs": {}}, "title": null, "children": [' * 10**5,
], ids=["quotes", "strong", "lists", "sections"])
def test_json_nesting_beyond_the_limit_is_refused(text):
    with pytest.raises(ValueError, match="^Invalid JSON IR: recursion limit exceeded"):
        brightloom.render(text, "html")


def test_large_input_is_linear():
    """A few MB of mixed WEK parse and render in one pass each."""
    unit = ("@section: Part\nSome *text* with a [link](https://example.com) and `code`.\n\n"
            "> quoted **strong**\n\n- item\n- item\n\n@skill: s\n@step: do it\n@/skill\n\n")
    source = unit * (4 * 2**20 // len(unit))
    ir = brightloom.parse(source)
    assert brightloom.render(ir, "json") == ir
    assert brightloom.compile(source, "html")
    assert brightloom.import_markdown(source)
