"""Markdown output of compile and render."""

import json
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brightloom
from irbuild import (doc, documents, item, lst, media, para, quote, section, semantic,
                     text)


def md(source):
    return brightloom.compile(source, "markdown")


@pytest.mark.parametrize("source, expected", [
    ("", ""),
    ("\n\n  \n", ""),
    ("#title: T", "# T\n"),
    ("#title: T\n#summary: S\n\nx", "# T\n\nx\n"),
    ("a\n\nb", "a\n\nb\n"),
    ("a *b* **c** `d` [e](u) ![f](i.png) @ref[g] ~h~", "a *b* **c** `d` [e](u) ![f](i.png) [g](#g) [^h]\n"),
    # text is never escaped
    ("1 | 2 # 3 \\_", "1 | 2 # 3 _\n"),
    ("***w***", "***w***\n"),
    ("[**a** @ref[r]](u) ~*n*~", "[**a** [r](#r)](u) [^*n*]\n"),
    ("---", "---\n"),
], ids=["empty", "blank-lines", "title", "summary-dropped", "paragraphs", "inlines",
        "no-escaping", "nested-markup", "nested-in-link-and-footnote", "break"])
def test_frame_and_inlines(source, expected):
    assert md(source) == expected


@pytest.mark.parametrize("source, expected", [
    ("@section: Intro\nx", "## Intro\n\nx\n"),
    ("@section\nx", "## \n\nx\n"),
    ("@section[s1, k=v]: Intro", "## Intro\n"),
    ("@claim\nc", "**Claim:**\n\nc\n"),
    ("@claim: t\nc", "**Claim:** t\n\nc\n"),
    # an empty body leaves a blank line that the separator rule keeps
    ("@claim: t\n\nafter", "**Claim:** t\n\n\nafter\n"),
    ("@recommendation\nr", "**Recommendation:**\n\nr\n"),
    ("@callout[type=warning]\nCareful", "> **Warning:** Careful\n"),
    ("@callout\nline one\nline two", "> **Note:** line one\nline two\n"),
    ("@callout[type=tip]\nt", "> **Tip:** t\n"),
    ("@callout[type=info]\ni", "> **Info:** i\n"),
], ids=["section", "untitled-section", "section-attrs-dropped", "claim", "titled-claim",
        "empty-claim-body", "recommendation", "warning", "multiline-callout", "tip", "info"])
def test_labelled_blocks(source, expected):
    assert md(source) == expected


@pytest.mark.parametrize("source, expected", [
    ("1. a\n2. b", "1. a\n2. b\n"),
    ("7. a\n9. b", "1. a\n2. b\n"),
    ("- a\n- b\n  p", "- a\n- b\n  p\n"),
    ("- a\n  - b\n    - c\n- d", "- a\n  - b\n  - c\n- d\n"),
    ("- a\n  @claim\n  c", "- a\n  **Claim:**\n  \n  c\n"),
    ("> a\n>\n> b", "> a\n>\n> b\n"),
    ("> - a\n> - b", "> - a\n> - b\n"),
    (">\n\nx", "\n\nx\n"),
    ("x\n\n>", "x\n"),
], ids=["ordered", "renumbered", "item-child", "nested-list", "child-blank-lines",
        "quote", "quoted-list", "empty-quote-first", "empty-quote-last"])
def test_lists_and_quotes(source, expected):
    assert md(source) == expected


@pytest.mark.parametrize("source, expected", [
    ("```python\nprint(1)\n\n\n```", "```python\nprint(1)\n```\n"),
    ("```\n```", "```\n\n```\n"),
    ("```\n  indented  \n```", "```\n  indented\n```\n"),
    ("@table\n| Name | Score |\n|---|---|\n| Ann | 3 |", "| Name | Score |\n| --- | --- |\n| Ann | 3 |\n"),
    ("@table: Cap\n|---|\n| a | b |\n| c |", "|\n|\n| a | b |\n| c |\n"),
    ("@table\n| *x* | y |", "| *x* | y |\n| --- | --- |\n"),
    ("@figure[src=a.png]", "![](a.png)\n"),
    ("@figure[src=a.png]: The *logo*", "![The *logo*](a.png)\n"),
    ("@figure[src=a.png, alt=Logo]: The logo", "![Logo](a.png)\n"),
    ("@video[src=v.mp4, duration=90]: Demo", "[Demo (90s)](v.mp4)\n"),
    ("@audio[src=a.mp3]", "[Audio](a.mp3)\n"),
    ("@video[src=v.mp4]", "[Video](v.mp4)\n"),
], ids=["code-trailing-blank", "code-empty", "code-trailing-space", "table", "table-no-headers",
        "table-inlines", "figure", "figure-caption", "figure-alt", "video", "audio", "video-bare"])
def test_code_tables_media(source, expected):
    assert md(source) == expected


@pytest.mark.parametrize("duration, seconds", [
    ("12.5", "12"), ("13.5", "14"), ("0.5", "0"), ("1.5", "2"), ("2.5", "2"),
    ("12.7", "13"), ("0", "0"), ("59.49", "59"), ("1e20", "100000000000000000000"),
    ("inf", "inf"), ("-inf", "-inf"), ("nan", "NaN"),
])
def test_duration_rounds_half_to_even(duration, seconds):
    assert md(f"@audio[src=a.mp3, duration={duration}]: Talk") == f"[Talk ({seconds}s)](a.mp3)\n"


@pytest.mark.parametrize("source, expected", [
    ("@skill: Deploy\n@step[order=1]\nDo one.\n@step[order=2]: Ignored\nDo two.\n@/skill",
     "## Deploy\n\n### Steps\n\n1. Do one.\n2. Do two.\n"),
    ("@skill[name=demo]\nIntro.\n@step\nGo.\n@verify\nCheck.\n@step[order=x]\nLast.\n@/skill",
     "## demo\n\nIntro.\n\n### Steps\n\n1. Go.\nx. Last.\n\n### Verification\n\nCheck.\n"),
    ("@skill", "## Skill\n"),
    ("@skill[name=n]: *T*\n@/skill", "## *T*\n"),
    ("@skill: S\n@scenario: Sc\nbody\n@step\ninner\n@/scenario\n@/skill",
     "## S\n\n### Scenario\n\nbody\n\n#### Steps\n\ninner\n"),
    ("@step: Title\nRun it", "## Steps\n\nRun it\n"),
    ("@example", "## Examples\n"),
], ids=["steps", "name-attr-and-others", "bare-skill", "title-wins", "nested-container",
        "top-level-step", "bare-example"])
def test_skill_blocks(source, expected):
    assert md(source) == expected


SKILL_LABELS = [
    ("verify", "Verification"), ("precondition", "Prerequisites"),
    ("output_contract", "Expected Output"), ("decision", "Decision"), ("tool", "Tools"),
    ("fallback", "Fallback"), ("red_flag", "Anti-patterns"), ("example", "Examples"),
    ("scenario", "Scenario"), ("artifact_skill", "Artifact Skill"),
    ("input_schema", "Input Schema"), ("template", "Template"), ("binding", "Binding"),
    ("generate", "Generate"), ("export", "Export"), ("step", "Steps"),
]


@pytest.mark.parametrize("name, label", SKILL_LABELS)
def test_skill_labels(name, label):
    assert md(f"@{name}[order=3]: dropped\nx") == f"## {label}\n\nx\n"


@pytest.mark.parametrize("ir, expected", [
    (doc(title="  T  "), "# T\n"),
    (doc(para("x"), summary="S", title="T"), "# T\n\nx\n"),
    (doc(section("A", [section("B", [section("C", [para("x")])])])),
     "## A\n\n### B\n\n#### C\n\nx\n"),
    (doc(section("A", [para("x"), quote(section("Q"))])), "## A\n\nx\n\n> ## Q\n"),
    (doc(lst(True, item("a"), item("b", para("p")))), "1. a\n2. b\n  p\n"),
    (doc(lst(True, item("a", lst(False, item("b", lst(True, item("c"))))))),
     "1. a\n  - b\n    1. c\n"),
    (doc(lst(False, item("a", section("S", [para("x")])))), "- a\n  ## S\n  \n  x\n"),
    (doc(lst(False, item("a", para("l1\r\nl2")))), "- a\n  l1\n  l2\n"),
    (doc(quote(quote(para("a"), para("b")))), "> > a\n> >\n> > b\n"),
    (doc(quote(para("a\r\nb"))), "> a\n> b\n"),
    (doc(quote(), para("x")), "\n\nx\n"),
    (doc(quote(), quote(), title="T"), "# T\n"),
    (doc(semantic("Claim", "c")), "**Claim:**\n\nc\n"),
    (doc(media("Figure", "a.png", caption="cap", meta={"alt": ""})), "![](a.png)\n"),
    (doc(media("Video", "v.mp4", caption="Demo", meta={"duration": 90.0})), "[Demo (90s)](v.mp4)\n"),
    (doc(para([{"type": "SoftBreak"}, text("a"), {"type": "HardBreak"}, text("b")])), "\na  \nb\n"),
    (doc(para([text("a"), {"type": "HardBreak"}])), "a\n"),
    (doc(para([{"type": "InlineCode", "code": "a`b"}, text(" *[x")])), "`a`b` *[x\n"),
], ids=["title-trimmed", "summary", "section-depth", "quote-resets-depth", "ordered-child",
        "nested-lists", "item-section", "crlf-child", "nested-quote", "crlf-quote",
        "empty-quote-first", "empty-blocks-after-title", "claim", "empty-alt-wins",
        "duration", "breaks", "trailing-hard-break", "code-with-backquote"])
def test_documents_from_json_ir(ir, expected):
    assert brightloom.render(ir, "markdown") == expected


def test_md_is_markdown():
    source = "#title: T\n\n@section: S\n- a\n  - b\n\n@skill: K\n@step\nGo\n@/skill"
    assert brightloom.compile(source, "md") == brightloom.compile(source, "markdown")


def test_section_depth_has_no_limit():
    ir = para("x")
    for _ in range(8):
        ir = section("s", [ir])
    out = brightloom.render(doc(ir), "markdown")
    assert out.endswith("\n\n" + "#" * 9 + " s\n\nx\n")


# Lines of WEK, mixed freely; every combination must render.
WEK_LINES = st.sampled_from([
    "", "text *em* **strong** `code`", "- item", "  - nested", "1. one", "> quoted", ">",
    "```py", "```", "---", "#title: T", "@section: S", "@claim: c", "@callout[type=tip]",
    "@table: t", "| a | b |", "|---|", "@figure[src=a.png, alt=x]: cap",
    "@video[src=v.mp4, duration=2.5]", "@skill[name=n]: K", "@step[order=2]", "@verify",
    "@scenario", "@/scenario", "@/skill", "@example", "[l](u) ![i](s) @ref[r] ~f~",
])


@settings(max_examples=200, deadline=None)
@given(st.lists(WEK_LINES, max_size=25))
def test_any_document_renders(lines):
    out = md("\n".join(lines))
    assert out == "" or (out.endswith("\n") and not out.endswith("\n\n"))


@settings(max_examples=100, deadline=None)
@given(documents())
def test_any_json_ir_document_renders(ir):
    out = brightloom.render(ir, "markdown")
    assert out == "" or (out.endswith("\n") and out[:-1] == out[:-1].rstrip())


FIXTURES = Path(__file__).resolve().parent / "fixtures" / "render"


def test_golden_document():
    source = (FIXTURES / "every_construct.wek").read_text(encoding="utf-8")
    expected = (FIXTURES / "every_construct.md").read_text(encoding="utf-8")
    assert md(source) == expected


def skill_documents(corpus_dir):
    """Each corpus skill as a one-block document, read by import_skill_md."""
    for path in sorted((corpus_dir / "skills").glob("*.SKILL.md")):
        block = json.loads(brightloom.import_skill_md(path.read_text(encoding="utf-8")))
        yield path.name, block, json.dumps({"metadata": {}, "blocks": [block]})


def test_corpus_skills_render_under_their_title_or_name(corpus_dir):
    for name, block, ir in skill_documents(corpus_dir):
        out = brightloom.render(ir, "markdown")
        kind = block["kind"]
        if kind["title"] is not None:
            heading = "".join(x.get("text", "") for x in kind["title"])
        else:
            heading = kind["attrs"]["pairs"].get("name", "Skill")
        assert out.startswith(f"## {heading}\n"), name
        assert out.endswith("\n") and not out.endswith("\n\n"), name


def test_commonmark_examples_render(corpus_dir):
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text(encoding="utf-8"))
    for example in examples:
        out = brightloom.render(brightloom.import_markdown(example["markdown"]), "markdown")
        assert out == "" or out[:-1] == out[:-1].rstrip(), example["example"]
