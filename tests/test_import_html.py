"""HTML import: the element mapping, the read-back of marked pages and chrome stripping."""
import gzip
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

import brightloom
from conftest import SMALL_THREAD_STACK

NO_ATTRS = {"id": None, "pairs": {}}


def imp(src, strip_chrome=False):
    return json.loads(brightloom.import_html(src, strip_chrome))


def kinds(src, strip_chrome=False):
    return [b["kind"] for b in imp(src, strip_chrome)["blocks"]]


def text(s):
    return {"type": "Text", "text": s}


def para(*inlines):
    return {"type": "Paragraph", "content": list(inlines)}


def section(title, *children, id=None):
    return {"type": "Section", "attrs": {"id": id, "pairs": {}}, "title": title, "children": list(children)}


def wrap(*kinds_):
    return [{"kind": k, "span": {"start": 0, "end": 0}} for k in kinds_]


def lst(*items, ordered=False):
    return {"type": "List", "ordered": ordered, "items": list(items)}


def item(*content, children=()):
    return {"content": list(content), "children": list(children)}


def table(headers, rows, caption=None, id=None):
    return {"type": "Table", "attrs": {"id": id, "pairs": {}}, "caption": caption, "headers": headers, "rows": rows}


def media(kind, src, meta=None, caption=None, id=None):
    return {"type": kind, "attrs": {"id": id, "pairs": {}}, "caption": caption, "src": src, "meta": meta or {}}


def code(c, lang=None):
    return {"type": "CodeBlock", "lang": lang, "attrs": NO_ATTRS, "code": c}


# ---- metadata and the whole result ------------------------------------------


def test_paragraph_alone_gives_the_exact_json():
    assert brightloom.import_html("<p>Hi</p>") == """{
  "metadata": {
    "_wek_import_mode": "generic",
    "_wek_source_format": "html"
  },
  "blocks": [
    {
      "kind": {
        "type": "Paragraph",
        "content": [
          {
            "type": "Text",
            "text": "Hi"
          }
        ]
      },
      "span": {
        "start": 0,
        "end": 0
      }
    }
  ]
}"""


@pytest.mark.parametrize(
    "head, metadata",
    [
        ("<title>  Page  </title>", {"title": "Page"}),
        ("<title> \u3000 </title>", {}),
        ('<meta name="description" content="  A page. ">', {"summary": "A page."}),
        ('<meta name="description" content="   ">', {}),
        ('<meta name="Description" content="x">', {}),
        ('<meta name="keywords" content="x"><meta name="description" content="y">', {"summary": "y"}),
        ("<title>First</title><title>Second</title>", {"title": "First"}),
        ("<title>A &amp; B</title>", {"title": "A & B"}),
    ],
)
def test_title_and_summary(head, metadata):
    got = imp(f"<html><head>{head}</head><body><p>x</p></body></html>")["metadata"]
    assert got == {**metadata, "_wek_import_mode": "generic", "_wek_source_format": "html"}


@pytest.mark.parametrize(
    "src, strip, mode",
    [
        ("<p>x</p>", False, "generic"),
        ("<p>x</p>", True, "readability"),
        ('<div class="wek-claim"><p>x</p></div>', False, "wek-roundtrip"),
        ('<div class="wek-claim"><p>x</p></div>', True, "wek-roundtrip"),
        ("<p class='wek-anything'>x</p>", True, "wek-roundtrip"),
        ('<!-- class="wek-x" --><p>x</p>', False, "wek-roundtrip"),
        ("<div class=wek-claim><p>x</p></div>", False, "generic"),
        ('<div CLASS="wek-claim"><p>x</p></div>', False, "generic"),
    ],
)
def test_import_mode(src, strip, mode):
    assert imp(src, strip)["metadata"]["_wek_import_mode"] == mode


def test_clean_html_is_import_html_with_strip_chrome():
    page = "<header>h</header><main><h1>T</h1><p>x</p></main><footer><p>f</p></footer>"
    assert brightloom.clean_html(page) == brightloom.import_html(page, True)
    assert brightloom.clean_html(page) != brightloom.import_html(page)


# ---- element mapping ---------------------------------------------------------


@pytest.mark.parametrize(
    "src, blocks",
    [
        pytest.param("", [], id="empty"),
        pytest.param("<p></p><p> </p>", [para(text(" "))], id="empty-paragraph-dropped"),
        pytest.param(
            "<h1>A</h1><p>x</p><h2>B</h2><p>y</p><h1>C</h1>",
            [section([text("A")], *wrap(para(text("x")), section([text("B")], *wrap(para(text("y")))))),
             section([text("C")])],
            id="heading-grouping",
        ),
        pytest.param(
            "<p>a</p><h1 id=t>T</h1><h3>U</h3><p>u</p><h2>V</h2>",
            [para(text("a")),
             section([text("T")], *wrap(section([text("U")], *wrap(para(text("u")))), section([text("V")])),
                     id="t")],
            id="skipped-levels-nest-directly",
        ),
        pytest.param(
            '<section id="s"><p>x</p><h2>T</h2><h3>U</h3></section>',
            [section([text("T")], *wrap(para(text("x")), section([text("U")])), id="s")],
            id="section-takes-first-heading",
        ),
        pytest.param("<section><p>x</p></section>", [section([], *wrap(para(text("x"))))], id="section-untitled"),
        pytest.param(
            "<section><div><h2>A</h2><p>a</p></div></section>",
            [section([], *wrap(section([text("A")], *wrap(para(text("a"))))))],
            id="section-transparent-child-groups",
        ),
        pytest.param("<div>Hello <b>world</b></div>", [para(text("world"))], id="text-in-div-lost"),
        pytest.param(
            "<div><p>a</p><div><p>b</p></div></div><main><p>c</p></main><article><p>d</p></article>",
            [para(text("a")), para(text("b")), para(text("c")), para(text("d"))],
            id="transparent-containers",
        ),
        pytest.param('<img src="a.png">', [], id="block-image-nothing"),
        pytest.param(
            '<p>see <img src="a.png" alt="A"></p>',
            [para(text("see "), {"type": "Image", "alt": "A", "src": "a.png"})],
            id="inline-image",
        ),
        pytest.param('<a href="/x">go <b>on</b></a>', [para(text("go "), {"type": "Strong", "content": [text("on")]})],
                     id="block-link-loses-url"),
        pytest.param("<code>x<b>y</b></code>", [para(text("x"), {"type": "Strong", "content": [text("y")]})],
                     id="block-code-plain"),
        pytest.param("<hr>", [{"type": "ThematicBreak"}], id="hr"),
        pytest.param("<p>a</p><script>var a = 1 < 2;</script>", [para(text("a")), para(text("var a = 1 < 2;"))],
                     id="script-in-body"),
        pytest.param("<blockquote><h2>Q</h2><p>x</p></blockquote>",
                     [{"type": "BlockQuote", "content": wrap(section([text("Q")], *wrap(para(text("x")))))}],
                     id="blockquote"),
        pytest.param("<ul></ul>", [lst()], id="empty-list"),
        pytest.param(
            "<ul><li>one<ul><li>two</li></ul></li></ul>",
            [lst(item(text("one"), children=wrap(lst(item(text("two"))))))],
            id="nested-list",
        ),
        pytest.param(
            "<ol><li> a <em>b</em>\n<p>c</p></li>text<p>not an item</p><li></li></ol>",
            [lst(item(text(" a "), {"type": "Emphasis", "content": [text("b")]}, text("c")), item(), ordered=True)],
            id="list-items",
        ),
        pytest.param(
            '<pre><code class="language-python">x = 1</code></pre>',
            [code("x = 1", "python")],
            id="pre-language",
        ),
        pytest.param(
            '<pre id="p"><code class="zz language- language-c">  a\n <b>b</b></code></pre>',
            [code("  a\n b", "")],
            id="pre-empty-language-first-class",
        ),
        pytest.param('<pre><code class="lang-c">x</code></pre>', [code("x")], id="pre-no-language"),
        pytest.param("<pre>\nx <i>y</i>\n</pre>", [code("x y\n")], id="pre-without-code"),
    ],
)
def test_element_mapping(src, blocks):
    assert kinds(src) == blocks


@pytest.mark.parametrize(
    "src, inlines",
    [
        ("<b>a</b> <i>b</i>", [{"type": "Strong", "content": [text("a")]}, text(" "),
                               {"type": "Emphasis", "content": [text("b")]}]),
        ("<strong>a</strong><em>b</em>", [{"type": "Strong", "content": [text("a")]},
                                           {"type": "Emphasis", "content": [text("b")]}]),
        ('<a href="#intro">intro</a>', [{"type": "Link", "text": [text("intro")], "url": "#intro"}]),
        ("<a>x</a>", [{"type": "Link", "text": [text("x")], "url": ""}]),
        ("<code>a <b>b</b></code>", [{"type": "InlineCode", "code": "a b"}]),
        ("a<br>b", [text("a"), {"type": "HardBreak"}, text("b")]),
        ("<img>", [{"type": "Image", "alt": "", "src": ""}]),
        ("x<sup>2</sup><span>y</span><!-- c -->", [text("x"), text("2"), text("y")]),
        ("  a\n  b  ", [text("  a\n  b  ")]),
        ("&lt;&amp;&#x1F600;", [text("<&\U0001F600")]),
        ("<span><![CDATA[x]]></span>", []),
        ("<svg><![CDATA[x<y]]></svg>", [text("x<y")]),
    ],
)
def test_inline_mapping(src, inlines):
    assert kinds(f"<p>{src}</p>") == ([para(*inlines)] if inlines else [])


@pytest.mark.parametrize(
    "src, expected",
    [
        pytest.param(
            '<table id="t"><caption>C</caption><thead><tr><th>a</th><th>b</th></tr></thead>'
            "<tbody><tr><td>1</td><td>2</td></tr><tr></tr><tr><td>3</td></tr></tbody></table>",
            table([[text("a")], [text("b")]], [[[text("1")], [text("2")]], [], [[text("3")]]], [text("C")], "t"),
            id="head-and-body",
        ),
        pytest.param(
            "<table><tr><th>a</th></tr></table>",
            table([], [[]]),
            id="implied-tbody-th-row",
        ),
        pytest.param(
            "<table><caption> </caption><caption>x</caption><tr><td></td></tr></table>",
            table([], [[[]]], [text(" ")]),
            id="first-caption-empty-cell",
        ),
        pytest.param(
            "<table><caption></caption><thead><tr><td>x</td></tr></thead><tfoot><tr><th>h</th></tr>"
            "<tr><td>f</td></tr></tfoot></table>",
            table([], [[[text("f")]]]),
            id="no-tbody-rows-outside-thead",
        ),
    ],
)
def test_tables(src, expected):
    assert kinds(src) == [expected]


@pytest.mark.parametrize(
    "src, expected",
    [
        ('<figure id="f"><img src="a.png" alt="A" width="640" height="+480"><figcaption>Cap <b>b</b></figcaption></figure>',
         media("Figure", "a.png", {"alt": "A", "width": 640, "height": 480},
               [text("Cap "), {"type": "Strong", "content": [text("b")]}], "f")),
        ('<figure><img src="a.png" width="640px" height="-1"><figcaption></figcaption></figure>',
         media("Figure", "a.png")),
        ('<figure><img width="4294967295" height="4294967296" alt=""></figure>',
         media("Figure", "", {"alt": "", "width": 4294967295})),
        ("<figure><p>no image</p></figure>", media("Figure", "")),
        ('<audio src="a.mp3" id="a"><source src="b.ogg" type="audio/ogg"><p>Song</p></audio>',
         media("Audio", "a.mp3", {"mime": "audio/ogg"}, [text("Song")], "a")),
        ('<audio src=""><source src="b.ogg"></audio>', media("Audio", "b.ogg")),
        ('<video src="v.mp4" width="320" height="240" poster="p.png"><source src="x.webm"><p>Clip</p></video>',
         media("Video", "v.mp4", {"width": 320, "height": 240, "poster": "p.png"}, [text("Clip")])),
        ("<video><source src='x.webm'></video>", media("Video", "")),
    ],
)
def test_media(src, expected):
    assert kinds(src) == [expected]


# ---- marked pages --------------------------------------------------------------


def semantic(type_, content, title=None, id=None):
    return {"type": "SemanticBlock", "block_type": type_, "attrs": {"id": id, "pairs": {}}, "title": title,
            "content": content}


def skill(type_, content, title=None, children=(), id=None, pairs=None):
    return {"type": "SkillBlock", "skill_type": type_, "attrs": {"id": id, "pairs": pairs or {}}, "title": title,
            "content": content, "children": list(children)}


def callout(type_, content):
    return {"type": "Callout", "callout_type": type_, "attrs": NO_ATTRS, "content": content}


@pytest.mark.parametrize(
    "src, blocks",
    [
        pytest.param('<div class="wek-claim" id="c1"><strong>T</strong><p>Body</p></div>',
                     [semantic("Claim", [text("Body")], [text("T")], "c1")], id="semantic"),
        pytest.param('<div class="wek-result"><p>a</p><strong>T</strong><strong>U</strong><p>b</p><ul></ul></div>',
                     [semantic("Result", [text("b")], [text("T")])], id="semantic-last-paragraph"),
        pytest.param('<div class="wek-theorem"></div>', [semantic("Theorem", [])], id="semantic-empty"),
        pytest.param('<div class="wek-step wek-claim"><p>x</p></div>', [semantic("Claim", [text("x")])],
                     id="semantic-beats-skill"),
        pytest.param('<div class="wek-result wek-evidence"><p>x</p></div>', [semantic("Evidence", [text("x")])],
                     id="first-class-in-byte-order"),
        pytest.param('<div class="wek-step" id="s1"><h3>Title</h3><p>Do it</p></div>',
                     [skill("Step", [text("Do it")], [text("Title")], id="s1")], id="skill"),
        pytest.param(
            '<div class="wek-skill" data-wek-priority="high" data-wek-="e" data-other="x">'
            "<p></p><p>c</p><h3>T</h3><p>more</p><h3>H</h3>"
            '<div class="wek-verify"><p>v</p></div><div><h2>S</h2><p>s</p></div>'
            '<aside class="wek-callout wek-tip"><p>t</p></aside><aside><p>a</p></aside>'
            "<h2>flat</h2><ul><li>i</li></ul></div>",
            [skill("Skill", [text("c")], [text("T")], pairs={"priority": "high", "": "e"}, children=wrap(
                para(text("more")), section([text("H")]), skill("Verify", [text("v")]),
                section([text("S")], *wrap(para(text("s")))), callout("Tip", [text("t")]), para(text("a")),
                section([text("flat")]), lst(item(text("i")))))],
            id="skill-children",
        ),
        pytest.param(
            '<div class="wek-template" id="t"><h3>Title</h3><p>body</p></div><p>after</p>',
            [section([text("Title")], *wrap(para(text("body")), para(text("after"))))],
            id="unrecognised-skill-kind-is-a-container",
        ),
        pytest.param('<aside class="wek-callout wek-warning wek-info"><p>x</p><p>y</p></aside>',
                     [callout("Info", [text("x")])], id="callout-first-type-class"),
        pytest.param('<aside class="wek-callout" id="a"><div>x</div></aside>',
                     [{"type": "Callout", "callout_type": "Note", "attrs": {"id": "a", "pairs": {}}, "content": []}],
                     id="callout-untyped-is-note"),
        pytest.param('<p><a class="wek-ref" href="#intro">intro</a> <a class="wek-ref">x</a>'
                     '<sup class="wek-footnote">n <b>b</b></sup><sup>2</sup></p>',
                     [para({"type": "Reference", "target": "intro"}, text(" "), {"type": "Reference", "target": ""},
                           {"type": "Footnote", "content": [text("n "), {"type": "Strong", "content": [text("b")]}]},
                           text("2"))],
                     id="inline-marks"),
    ],
)
def test_marked_elements(src, blocks):
    doc = imp(src)
    assert doc["metadata"]["_wek_import_mode"] == "wek-roundtrip"
    assert [b["kind"] for b in doc["blocks"]] == blocks


@pytest.mark.parametrize(
    "src, expected",
    [
        ("<div class=wek-claim><strong>T</strong><p>Body</p></div>", [para(text("T")), para(text("Body"))]),
        ("<aside class=wek-callout><p>Body</p></aside>", [para(text("Body"))]),
    ],
)
def test_marks_are_plain_elements_in_an_unmarked_source(src, expected):
    assert kinds(src) == expected


def test_reference_without_any_mark_is_a_link():
    assert kinds('<p><a class=wek-ref href="#intro">intro</a></p>') == [
        para({"type": "Link", "text": [text("intro")], "url": "#intro"})]


# ---- round trip through the HTML renderer --------------------------------------


def comes_back(node):
    """What the page written by the renderer gives back: no spans, no attribute
    pairs, no callout or code ids, an alt text on every figure, no media fields
    that the page does not carry."""
    if isinstance(node, list):
        return [comes_back(v) for v in node]
    if not isinstance(node, dict):
        return node
    out = {k: comes_back(v) for k, v in node.items() if k != "span"}
    if "pairs" in out:
        out["pairs"] = {}
    kind = out.get("type")
    if kind in ("Callout", "CodeBlock"):
        out["attrs"] = NO_ATTRS
    if kind == "Figure":
        out["meta"] = {"alt": "", **{k: v for k, v in out["meta"].items() if k in ("alt", "width", "height")}}
    if kind == "Audio":
        out["meta"] = {k: v for k, v in out["meta"].items() if k == "mime"}
    if kind == "Video":
        out["meta"] = {k: v for k, v in out["meta"].items() if k in ("width", "height", "poster")}
    return out


SKILL_KINDS = ["skill", "step", "verify", "precondition", "output_contract", "decision", "tool", "fallback",
               "red_flag", "example", "scenario"]
SEMANTIC_KINDS = ["claim", "evidence", "definition", "theorem", "assumption", "result", "conclusion",
                  "requirement", "recommendation"]

ROUND_TRIPS = [
    pytest.param("#title: T & U\n#summary: S\n\nPlain **strong** *em* `a<b` [l](http://x?a=1&b=2) "
                 "![alt](i.png) @ref[intro] ~note *here*~.", id="inlines-and-metadata"),
    pytest.param("@section[a]: A\nText.\n\n@section[b]: B\n> @section: C\n> in c", id="sections"),
    pytest.param("```python\nif a < b:\n\n  pass\n```\n\n```\nplain\n```", id="code"),
    pytest.param("> quoted\n>\n> > deeper\n", id="quote"),
    pytest.param("- one\n- two\n  - three\n    1. four\n", id="lists"),
    pytest.param("---\n\n---", id="breaks"),
    pytest.param("@table[t1]: Scores\n| Name | Score |\n|------|-------|\n| Ann | **3** |\n| Bob |", id="table"),
    pytest.param("@table\n| A | B |", id="table-headers-only"),
    pytest.param("@figure[fig1, src=a.png, alt=Logo, width=640, height=480]: The *logo*\n\n@figure[src=b.png]",
                 id="figures"),
    pytest.param("@audio[a1, src=a.mp3, mime=audio/mpeg]: Talk\n\n@audio[src=b.mp3]", id="audio"),
    pytest.param("@video[v1, src=v.mp4, poster=p.jpg, height=360, width=640]: Clip", id="video"),
    *[pytest.param(f"@{k}[x1]: Title *t*\nBody @ref[x1].", id=f"semantic-{k}") for k in SEMANTIC_KINDS],
    pytest.param("@claim\n\n@evidence: Only a title", id="semantic-empty"),
    *[pytest.param(f"@callout[type={t}]\nSome {t}.", id=f"callout-{t}") for t in ["note", "warning", "info", "tip"]],
    *[pytest.param(f"@{k}[k1, priority=high]: T\nBody *b*.", id=f"skill-{k}") for k in SKILL_KINDS],
    pytest.param("@skill[s1, name=demo]: Demo\nIntro text.\n@step[st1]: One\nDo one.\n@step: Two\n"
                 "@verify: Check\nIt works.\n@/skill", id="skill-children"),
    pytest.param("@step\n\n@red_flag: Only title", id="skill-untitled-and-empty"),
]


@pytest.mark.parametrize("src", ROUND_TRIPS)
def test_round_trip_gives_back_the_blocks(src):
    doc = json.loads(brightloom.parse(src))
    back = imp(brightloom.compile(src, "html"))
    assert back["metadata"] == {**doc["metadata"], "_wek_source_format": "html",
                                "_wek_import_mode": back["metadata"]["_wek_import_mode"]}
    assert comes_back(back["blocks"]) == comes_back(doc["blocks"])


def test_round_trip_of_a_marked_page_with_strip_chrome_keeps_the_marks():
    src = "@claim[c]: T\nB\n\n@callout[type=tip]\nTip."
    page = brightloom.compile(src, "html")
    expected = comes_back(json.loads(brightloom.parse(src))["blocks"])
    assert comes_back(imp(page, True)["blocks"]) == comes_back(imp(page)["blocks"]) == expected


def test_template_skill_does_not_come_back():
    back = imp(brightloom.compile("@template[t]: Title\nBody", "html"))
    assert [b["kind"] for b in back["blocks"]] == [section([text("Title")], *wrap(para(text("Body"))))]


# ---- chrome stripping ------------------------------------------------------------

NAV_ARTICLE = '<body><nav><a href="/">Home</a></nav><article><h1>T</h1><p>x</p></article><footer>f</footer></body>'


@pytest.mark.parametrize(
    "src, stripped, whole",
    [
        pytest.param(NAV_ARTICLE, [section([text("T")], *wrap(para(text("x"))))],
                     [para(text("Home")), section([text("T")], *wrap(para(text("x"))))], id="article-root"),
        pytest.param('<p>out</p><div role="main"><p>in</p></div><div role="main"><p>second</p></div>',
                     [para(text("in"))], None, id="role-main"),
        pytest.param('<p>out</p><div role="Main"><p>in</p></div>', [para(text("out")), para(text("in"))], None,
                     id="role-compared-exactly"),
        pytest.param("<main><p>m</p></main><article><p>a</p></article>", [para(text("a"))], None,
                     id="article-before-main"),
        pytest.param("<nav><article><p>a</p></article></nav><p>b</p>", [para(text("a"))], None,
                     id="root-inside-chrome"),
        pytest.param("<main><nav><p>n</p></nav><header><p>h</p></header><aside><p>s</p></aside><p>m</p></main>",
                     [para(text("n")), para(text("h")), para(text("s")), para(text("m"))], None,
                     id="no-chrome-test-inside-root"),
        pytest.param("<header><p>Site</p></header><p>Body</p><aside><p>Ads</p></aside>", [para(text("Body"))],
                     [para(text("Site")), para(text("Body")), para(text("Ads"))], id="body-without-chrome"),
        pytest.param("<div><nav><p>n</p></nav></div><footer><p>f</p></footer>", [para(text("n"))], None,
                     id="nested-chrome-kept"),
        pytest.param('<aside class="wek-callout wek-tip"><p>t</p></aside>',
                     [callout("Tip", [text("t")])], None, id="callout-is-not-chrome"),
        pytest.param("<aside class=wek-callout><p>t</p></aside><aside class=other><p>o</p></aside>",
                     [para(text("t"))], None, id="unquoted-callout-class-is-not-chrome"),
        pytest.param("<p>a</p><script>s()</script><style>p{}</style>",
                     [para(text("a")), para(text("s()")), para(text("p{}"))], None, id="script-and-style-kept"),
        pytest.param("<h1>A</h1><nav>n</nav><p>x</p><h2>B</h2><footer></footer><p>y</p>",
                     [section([text("A")], *wrap(para(text("x")), section([text("B")], *wrap(para(text("y"))))))],
                     None, id="grouping-across-skipped-chrome"),
        pytest.param("<frameset><frame src=a></frameset>", [], [], id="no-body"),
    ],
)
def test_chrome_stripping(src, stripped, whole):
    assert kinds(src, True) == stripped
    if whole is not None:
        assert kinds(src) == whole


# ---- real pages --------------------------------------------------------------------


def html5lib_inputs(corpus):
    for path in sorted((corpus / "html5lib" / "tree-construction").glob("*.dat")):
        for match in re.finditer(r"(?:^|\n)#data\n(.*?)\n#errors", path.read_text(encoding="utf-8"), re.S):
            yield path.name, match.group(1)


def test_every_html5lib_tree_construction_input_imports(corpus_dir):
    count = 0
    for name, data in html5lib_inputs(corpus_dir):
        for strip in (False, True):
            doc = imp(data, strip)
            assert doc["metadata"]["_wek_source_format"] == "html", name
        count += 1
    assert count > 1000


def test_real_article_pages_import_with_and_without_strip_chrome(corpus_dir):
    pages = sorted((corpus_dir / "article-extraction" / "html").glob("*.html.gz"))
    assert len(pages) == 181
    for path in pages:
        page = gzip.decompress(path.read_bytes()).decode("utf-8", "replace")
        whole, stripped = imp(page), json.loads(brightloom.clean_html(page))
        assert whole["metadata"]["_wek_import_mode"] in ("generic", "wek-roundtrip"), path.name
        assert stripped["metadata"]["_wek_import_mode"] in ("readability", "wek-roundtrip"), path.name
        assert whole["blocks"], path.name


# Digests of what the real pages and the html5lib inputs import to (both modes,
# grouped by file). Input bounds must leave every real page as it was: a change
# here needs a reason. Regenerate with
#   python -c "import sys; sys.path[:0] = ['tests']; import test_import_html as t, conftest as c; \
#              t.write_real_input_digests(c.find_corpus())"
REAL_INPUT_DIGESTS = Path(__file__).parent / "golden" / "html_import_digests.json"


def real_input_digests(corpus):
    groups = {}
    for name, data in html5lib_inputs(corpus):
        groups.setdefault(name, []).append(data)
    for path in sorted((corpus / "article-extraction" / "html").glob("*.html.gz")):
        groups[path.name] = [gzip.decompress(path.read_bytes()).decode("utf-8", "replace")]
    digests = {}
    for name, pages in groups.items():
        h = hashlib.sha256()
        for page in pages:
            for strip in (False, True):
                h.update(brightloom.import_html(page, strip).encode("utf-8", "surrogatepass"))
        digests[name] = h.hexdigest()[:16]
    return digests


def write_real_input_digests(corpus):
    REAL_INPUT_DIGESTS.write_text(json.dumps(real_input_digests(corpus), indent=0, sort_keys=True) + "\n")


def test_real_inputs_import_as_before(corpus_dir):
    expected = json.loads(REAL_INPUT_DIGESTS.read_text())
    actual = real_input_digests(corpus_dir)
    assert sorted(actual) == sorted(expected)
    assert [name for name in expected if actual[name] != expected[name]] == []


# ---- hostile pages ---------------------------------------------------------------

MAX_NESTING = 39  # the document's nesting bound, blocks and inlines counted together
DEEP = 100_000


def nesting(blocks):
    """The deepest container level of a block list (blocks in blocks, inlines
    in blocks and inlines), counted without recursion."""
    deepest, stack = 0, [(b["kind"], 1) for b in blocks]
    while stack:
        node, level = stack.pop()
        deepest = max(deepest, level)
        for key in ("children", "content", "title", "caption", "text"):
            value = node.get(key)
            if isinstance(value, list):
                stack += [(v["kind"] if "kind" in v else v, level + 1) for v in value if isinstance(v, dict)]
        for item_ in node.get("items", []):
            stack += [(v["kind"] if "kind" in v else v, level + 2) for v in item_["content"] + item_["children"]]
        for cell in node.get("headers", []) + [c for row in node.get("rows", []) for c in row]:
            stack += [(v, level + 1) for v in cell]
    return deepest


def all_text(node):
    out, stack = [], [node]
    while stack:
        x = stack.pop()
        if isinstance(x, dict):
            if x.get("type") == "Text":
                out.append(x["text"])
            elif x.get("type") == "InlineCode":
                out.append(x["code"])
            stack.extend(reversed(list(x.values())))
        elif isinstance(x, list):
            stack.extend(reversed(x))
    return "".join(out)


DEEP_PAGES = [
        pytest.param("<div>" * DEEP + "<p>deep text</p>" + "</div>" * DEEP, id="div"),
        pytest.param("<blockquote>" * DEEP + "deep text", id="blockquote"),
        pytest.param("<section><h2>t</h2>" * DEEP + "<p>deep text</p>", id="section"),
        pytest.param("<p>" + "<span>" * DEEP + "deep text", id="span"),
        pytest.param("<p>" + "<b><i>" * DEEP + "deep text" + "</i></b>" * DEEP, id="strong-emphasis"),
        pytest.param("<ul><li>" * DEEP + "deep text", id="lists"),
        pytest.param("<table><tr><td>" * (DEEP // 4) + "deep text", id="tables"),
        pytest.param("<li><dd>" * DEEP + "deep text", id="li-dd"),
        pytest.param("<form><div></form>" * DEEP + "deep text", id="form-div"),
        pytest.param("<svg><foreignObject>" + "<div/>" * DEEP + "<p>deep text</p>", id="foreign-object"),
        pytest.param("<svg><mi><xmp>" + "<div>" * DEEP + "<p>deep text</p>", id="svg-mi-xmp"),
        pytest.param("<math><annotation-xml><textarea>" + "<div>" * DEEP + "<p>deep text</p>", id="annotation-xml"),
        pytest.param("<svg><foreignObject><![CDATA[</foreignObject>" + "</div>" * 3000 + "]]>" + "<div>" * DEEP
                     + "<p>deep text</p>", id="cdata-in-foreign-object"),
        pytest.param("<x-a></x-b>" * DEEP + "<p>deep text</p>", id="custom-stray"),
        pytest.param("<x-a><font></label>" * DEEP + "deep text", id="custom-font"),
        pytest.param("<blockquote><h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>" * 300 + "deep text",
                     id="quotes-of-heading-sections"),
        pytest.param('<div class="wek-step"><h3>s</h3><p>p</p>' * 5000 + "<p>deep text</p>", id="marked-skills"),
        pytest.param("<div>" * 3000 + "<hr><p></p><li>" * 30_000 + "<p>deep text</p>", id="flood-at-depth"),
        # The parser reopens formatting elements that an outer tag closed:
        # each repetition nests deeper although every tag looks closed.
        pytest.param("<b><i><a href=u>" * DEEP + "deep text", id="adopted-links"),
        pytest.param("<a><b><big><code><em><font><i><nobr><s><small><strike><strong><tt><u>" * (DEEP // 10)
                     + "deep text", id="formatting-elements"),
        pytest.param('<p><font color="red">t</p>\n' * DEEP + "deep text", id="reopened-fonts"),
        pytest.param("<p><b id=x></p>x" * DEEP + "deep text", id="reopened-bold"),
]


@pytest.mark.parametrize("src", DEEP_PAGES)
def test_deep_nesting_is_bounded_and_keeps_the_text(src):
    for strip in (False, True):
        doc = imp(src, strip)
        # A paragraph at the deepest level keeps its text one level below it.
        assert nesting(doc["blocks"]) <= MAX_NESTING + 1
        assert "deep text" in all_text(doc["blocks"])


def test_quotes_below_the_bound_are_kept_whole():
    depth = MAX_NESTING - 2  # the paragraph and its text take the last two levels
    src = "<blockquote>" * depth + "<p>x</p>"
    blocks = imp(src)["blocks"]
    for _ in range(depth):
        assert len(blocks) == 1 and blocks[0]["kind"]["type"] == "BlockQuote"
        blocks = blocks[0]["kind"]["content"]
    assert [b["kind"] for b in blocks] == [para(text("x"))]


@pytest.mark.parametrize(
    "src, expected",
    [
        ("<p>a\0b</p>", [para(text("ab"))]),
        ('<p><img alt="a\0b" src="\0"></p>', [para({"type": "Image", "alt": "a\ufffdb", "src": "\ufffd"})]),
        ("<p><svg><![CDATA[a\0b]]></svg></p>", [para(text("a\ufffdb"))]),
        ("<p><textarea>a\0b</textarea></p>", [para(text("a\ufffdb"))]),
        ('<h1 id="a\0">h</h1>', [section([text("h")], id="a\ufffd")]),
    ],
)
def test_nul_characters_never_reach_the_json(src, expected):
    out = brightloom.import_html(src)
    assert "\\u0000" not in out
    assert kinds(src) == expected


def test_huge_attribute_values():
    big = "x" * 3_000_000
    doc = imp(f'<figure id="{big}"><img src="{big}" alt="{big}"></figure><p title="{big}">t</p>')
    figure = doc["blocks"][0]["kind"]
    assert figure["attrs"]["id"] == figure["src"] == figure["meta"]["alt"] == big
    assert doc["blocks"][1]["kind"] == para(text("t"))



def attrs(names):
    return " ".join(f'{name}="v"' for name in names)


MANY = [f"data-wek-k{k}" for k in range(300)]
SKILL = '<div class="wek-skill" {}><p>x</p></div>'


# A tag keeps the first occurrence of each attribute name and its first 256
# names (class counts too); each pair imports as its plain equivalent.
@pytest.mark.parametrize(
    "hostile, plain",
    [
        pytest.param(SKILL.format(attrs(MANY)), SKILL.format(attrs(MANY[:255])), id="distinct names"),
        pytest.param(SKILL.format('data-wek-a="1" ' + 'DATA-WEK-A="2" ' * 300 + 'data-wek-b="3"'),
                     SKILL.format('data-wek-a="1" data-wek-b="3"'), id="duplicates do not count"),
        pytest.param('<p>a</p><script {}>if (a < b) s = "</p>";</script><p>b</p>'.format(attrs(MANY)),
                     '<p>a</p><script>if (a < b) s = "</p>";</script><p>b</p>', id="script"),
        pytest.param("<p>a</p {}><p>b</p>".format(attrs(MANY)), "<p>a</p><p>b</p>", id="end tag"),
        pytest.param("<svg><path {}/><p>x</p></svg>".format(attrs(MANY)), "<svg><path/><p>x</p></svg>",
                     id="self-closing"),
        # The color past the bound no longer makes the font leave svg
        # content, so the style stays an svg element rather than raw text.
        pytest.param("<svg><font {} color=red><style><p>x</p></style></font></svg>".format(attrs(MANY)),
                     "<svg><font><style><p>x</p></style></font></svg>", id="font in svg"),
    ],
)
def test_attributes_past_the_bound_are_dropped(hostile, plain):
    for strip in (False, True):
        assert imp(hostile, strip) == imp(plain, strip)


def test_unclosed_markup_inside_quoted_attributes_and_comments_does_not_nest():
    src = ('<p title="<div><div><div>">x</p><!-- <div><div> --><script>"<div>"</script>' * 5000
           + "<blockquote><p>y</p></blockquote>")
    blocks = imp(src)["blocks"]
    assert blocks[-1]["kind"] == {"type": "BlockQuote", "content": wrap(para(text("y")))}


# ---- script and style content --------------------------------------------------


@pytest.mark.parametrize(
    "src, expected",
    [
        ("<p>a</p><script>x\r\ny\rz</script>", [para(text("a")), para(text("x\ny\nz"))]),
        ('<p>a</p><script>if (a</b) s = "</p><div>";</script><p>b</p>',
         [para(text("a")), para(text('if (a</b) s = "</p><div>";')), para(text("b"))]),
        ("<p>a</p><SCRIPT type=x>1</Script ><p>b</p>", [para(text("a")), para(text("1")), para(text("b"))]),
        ("<p>a</p><script><!--<script>x</script>y--></script><p>b</p>",
         [para(text("a")), para(text("<!--<script>x</script>y-->")), para(text("b"))]),
        ("<p>a</p><script><!--x--></script><p>b</p>", [para(text("a")), para(text("<!--x-->")), para(text("b"))]),
        ("<p>a</p><script>never closed <p>x</p>", [para(text("a")), para(text("never closed <p>x</p>"))]),
        ("<p>a</p><style>p > a { x: '</div>' }</style>", [para(text("a")), para(text("p > a { x: '</div>' }"))]),
        ("<p>a</p><script></script><style></style>", [para(text("a"))]),
        ("<head><script>h()</script><style>s</style></head><body><p>b</p></body>", [para(text("b"))]),
        ("<p>a<script>s</script>b</p>", [para(text("a"), text("s"), text("b"))]),
        ("<p>x</p><script>a\0b</script>", [para(text("x")), para(text("a\ufffdb"))]),
        ('<p>a</p><script data-brightloom-raw="7">x</script>', [para(text("a")), para(text("x"))]),
        ("<pre><script>x < y</script></pre>", [code("x < y")]),
        ("<p><code><style>c</style></code></p>", [para({"type": "InlineCode", "code": "c"})]),
        ("<p>a</p><textarea>t<b>x</b></textarea>", [para(text("a")), para(text("t<b>x</b>"))]),
    ],
)
def test_script_and_style_text(src, expected):
    assert kinds(src) == expected
    assert kinds(src, True) == expected


# Inside svg and math a style element is raw text only where the content is
# HTML again (foreignObject, desc and title in svg; mi, mo, mn, ms, mtext and
# annotation-xml with an HTML encoding in math), and CDATA sections are read
# wherever the current element is foreign.
@pytest.mark.parametrize(
    "src, expected",
    [
        ("<p><svg><mi><style>x<g>y</g></style></mi></svg></p>", [para(text("x"), text("y"))]),
        ("<p><math><title><style>x<mi>y</mi></style></title></math></p>", [para(text("x"), text("y"))]),
        ("<p><math><desc><style>x<mn>y</mn></style></desc></math></p>", [para(text("x"), text("y"))]),
        ("<p><math><annotation-xml><style>x<mi>y</mi></style></annotation-xml></math></p>",
         [para(text("x"), text("y"))]),
        ('<p><math><annotation-xml encoding="Text/HTML"><style>x<b>y</b></style></annotation-xml></math></p>',
         [para(text("x<b>y</b>"))]),
        ("<p><math><mi><mglyph><style>x<b>y</b></style></mglyph></mi></math></p>",
         [para(text("x"), {"type": "Strong", "content": [text("y")]})]),
        ('<p><svg><font color="red"><style>x<b>y</b></style></svg></p>', [para(text("x<b>y</b>"))]),
        ("<p><svg><desc><style>x<b>y</b></style></desc></svg></p>", [para(text("x<b>y</b>"))]),
        ("<p><svg><foreignObject><![CDATA[a<style>b</style>c]]></foreignObject></svg></p>",
         [para(text("a<style>b</style>c"))]),
    ],
)
def test_style_inside_svg_and_math(src, expected):
    assert kinds(src) == expected


# ---- any text imports ----------------------------------------------------------------

TAG_NAMES = ["div", "p", "span", "b", "i", "a", "ul", "ol", "li", "table", "tr", "td", "th", "thead", "tbody",
             "section", "article", "nav", "aside", "h1", "h3", "pre", "code", "script", "style", "svg", "math",
             "foreignObject", "blockquote", "figure", "figcaption", "img", "br", "sup", "form", "select",
             "option", "template", "x-a", "textarea", "title", "p/",
             # formatting elements the parser reopens, and the elements that fence them in
             "font", "nobr", "em", "strong", "u", "s", "small", "caption", "object", "marquee", "applet", "button",
             "font color=red", "b id=1"]
PIECES = st.one_of(
    st.sampled_from(TAG_NAMES).map(lambda t: f"<{t}>"),
    st.sampled_from(TAG_NAMES).map(lambda t: f"</{t}>"),
    st.sampled_from(['class="wek-claim"', "<!--", "-->", "<![CDATA[", "]]>", '"', "'", "<", ">", "&amp;",
                     "&#0;", "\0", "\r\n", " ", "\ufffd", "<div class='wek-step' data-wek-a=b>",
                     '<aside class="wek-callout wek-tip">', '<a class="wek-ref" href="#x">']),
    st.text(max_size=5),
)


@settings(max_examples=200, deadline=None)
@given(st.lists(PIECES, max_size=60).map("".join))
def test_any_text_imports(src):
    for strip in (False, True):
        out = brightloom.import_html(src, strip)
        doc = json.loads(out)
        assert nesting(doc["blocks"]) <= MAX_NESTING
        assert doc["metadata"]["_wek_source_format"] == "html"
    assert brightloom.clean_html(src) == brightloom.import_html(src, True)


# ---- small thread stacks ------------------------------------------------------

SMALL_STACK_CHILD = """
import json, sys, threading
import brightloom
pages = json.load(sys.stdin)
def run():
    for page in pages:
        brightloom.import_html(page)
        brightloom.import_html(page, True)
        brightloom.clean_html(page)
    print("imported", len(pages))
threading.stack_size(int(sys.argv[1]))
thread = threading.Thread(target=run)
thread.start()
thread.join()
"""


def test_deep_pages_import_in_a_thread_with_a_small_stack():
    pages = [param.values[0] for param in DEEP_PAGES] + ["<div>" * DEEP + "x", "<p>" + "<span>" * DEEP + "x"]
    child = subprocess.run([sys.executable, "-c", SMALL_STACK_CHILD, str(SMALL_THREAD_STACK)],
                           input=json.dumps(pages),
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["imported", str(len(pages))]


# ---- running out of memory ---------------------------------------------------

MEMORY_LIMITED_CHILD = """
import resource, sys, threading
import brightloom
small = brightloom.import_html("<p>x</p>")
resource.setrlimit(resource.RLIMIT_AS, (800 << 20, 800 << 20))
def run():
    try:
        brightloom.import_html("<p>x</p>" * 2_000_000)
    except MemoryError:
        print("MemoryError")
    assert brightloom.import_html("<p>x</p>") == small
    print("recovered")
if sys.argv[1] == "small-stack-thread":  # the import runs on a helper thread
    threading.stack_size(128 << 10)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer reserves more address space than any limit allows")
@pytest.mark.parametrize("caller", ["main-thread", "small-stack-thread"])
def test_allocation_failure_in_the_html_parser_raises_memory_error(caller):
    # The parser's memory pool used to abort the interpreter here.
    child = subprocess.run([sys.executable, "-c", MEMORY_LIMITED_CHILD, caller], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["MemoryError", "recovered"]
