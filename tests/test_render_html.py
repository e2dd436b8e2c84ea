"""The HTML page written by compile(source, "html")."""

import json
import re

import pytest
from hypothesis import given, settings, strategies as st

import brightloom

HEAD = '<!DOCTYPE html>\n<html lang="en">\n<head>\n  <meta charset="utf-8">\n'
BODY_OPEN = "</head>\n<body>\n"
TAIL = "</body>\n</html>\n"


def html(source: str) -> str:
    return brightloom.compile(source, "html")


def body(source: str) -> str:
    """The markup between <body> and </body>, after checking the wrapper."""
    page = html(source)
    assert page.startswith(HEAD)
    assert page.endswith(TAIL)
    start = page.index(BODY_OPEN) + len(BODY_OPEN)
    return page[start : -len(TAIL)]


# ---- Page wrapper ------------------------------------------------------------


def test_empty_document_is_exactly_the_wrapper():
    assert html("") == HEAD + "  <title></title>\n" + BODY_OPEN + TAIL


def test_title_and_text_are_escaped():
    assert html("#title: A & B\n\nx<y") == (
        "<!DOCTYPE html>\n"
        '<html lang="en">\n'
        "<head>\n"
        '  <meta charset="utf-8">\n'
        "  <title>A &amp; B</title>\n"
        "</head>\n"
        "<body>\n"
        "<p>x&lt;y</p>\n"
        "</body>\n"
        "</html>\n"
    )


def test_summary_adds_the_description_line():
    assert html('#title: T\n#summary: S "q" <b>\n') == (
        HEAD + "  <title>T</title>\n"
        '  <meta name="description" content="S &quot;q&quot; &lt;b&gt;">\n'
        + BODY_OPEN + TAIL
    )


@pytest.mark.parametrize("header", ["#description: D\n", "#author: me\n#lang: en\n"])
def test_other_metadata_is_not_rendered(header):
    assert html(header) == HEAD + "  <title></title>\n" + BODY_OPEN + TAIL


# ---- Blocks ------------------------------------------------------------------

BLOCK_CASES = [
    # paragraphs and escaping: the apostrophe, controls and non-ASCII stay
    ("it's \"x\" & <y>", "<p>it's &quot;x&quot; &amp; &lt;y&gt;</p>\n"),
    ("é\u0001 ∑ '", "<p>é\u0001 ∑ '</p>\n"),
    ("first line\nsecond line", "<p>first line second line</p>\n"),
    # sections: id, heading written even without a title
    ("@section[intro]: Intro\nFirst.", '<section id="intro"><h2>Intro</h2><p>First.</p>\n</section>\n'),
    ("@section", "<section><h2></h2></section>\n"),
    # semantic blocks: class, then id; <p> always written
    (
        "@claim[c1]: Water *boils*\nAt sea level.",
        '<div class="wek-claim" id="c1"><strong>Water <em>boils</em></strong><p>At sea level.</p></div>\n',
    ),
    ("@claim", '<div class="wek-claim"><p></p></div>\n'),
    # callouts never carry an id
    (
        "@callout[c9, type=warning]: Ignored\nCareful & slow.",
        '<aside class="wek-callout wek-warning"><p>Careful &amp; slow.</p></aside>\n',
    ),
    # tables
    (
        "@table[t1]: Scores\n| Name | Score |\n|------|-------|\n| Ann | **3** |",
        '<table id="t1"><caption>Scores</caption><thead><tr><th>Name</th><th>Score</th></tr></thead>'
        "<tbody><tr><td>Ann</td><td><strong>3</strong></td></tr></tbody></table>\n",
    ),
    ("@table\n| A |", "<table><thead><tr><th>A</th></tr></thead></table>\n"),
    (
        "@table\n|---|\n| a | b |\n| c |\n| |",
        "<table><tbody><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr><tr><td></td></tr></tbody></table>\n",
    ),
    ("@table", "<table></table>\n"),
    # figures: alt always written, numbers only when present
    (
        "@figure[fig1, src=a.png, alt=Logo, width=640, height=480, class=wide]: The *logo*",
        '<figure id="fig1"><img src="a.png" alt="Logo" width="640" height="480">'
        "<figcaption>The <em>logo</em></figcaption></figure>\n",
    ),
    ("@figure[src=a.png]", '<figure><img src="a.png" alt=""></figure>\n'),
    (
        "@figure[src=a.png, mime=image/png, poster=p.png, duration=3, width=640px]",
        '<figure><img src="a.png" alt=""></figure>\n',
    ),
    ('@figure[src="a b&c.png", alt="x\'y"]', '<figure><img src="a b&amp;c.png" alt="x\'y"></figure>\n'),
    # audio: with a media type the source moves into <source>
    (
        "@audio[a1, src=a.mp3, mime=audio/mpeg]: Talk",
        '<audio controls id="a1"><source src="a.mp3" type="audio/mpeg"><p>Talk</p></audio>\n',
    ),
    (
        "@audio[a1, src=a.mp3, alt=x, width=3, height=4, poster=p.png, duration=9]",
        '<audio controls src="a.mp3" id="a1"></audio>\n',
    ),
    # video: src always, then id, width, height, poster
    (
        "@video[v1, src=v.mp4, poster=p.jpg, height=360, width=640, mime=video/mp4, alt=x, duration=12.5]: Clip",
        '<video controls src="v.mp4" id="v1" width="640" height="360" poster="p.jpg"><p>Clip</p></video>\n',
    ),
    ("@video", '<video controls src=""></video>\n'),
    # code: escaped, stored exactly; the code block's attrs are not rendered
    ("```python\nif a < b:\n\n  pass\n```", '<pre><code class="language-python">if a &lt; b:\n\n  pass</code></pre>\n'),
    ("```\n```", "<pre><code></code></pre>\n"),
    ('@code[c1, lang="a<b"]\nx && y', '<pre><code class="language-a&lt;b">x &amp;&amp; y</code></pre>\n'),
    # block quotes and lists
    ("> quoted\n>\n> more", "<blockquote>\n<p>quoted</p>\n<p>more</p>\n</blockquote>\n"),
    ("- a\n  - b\n    - c\n- d", "<ul><li>a<ul><li>b</li><li>c</li></ul>\n</li><li>d</li></ul>\n"),
    ("- a\n  para\n- b", "<ul><li>a<p>para</p>\n</li><li>b</li></ul>\n"),
    ("-", "<ul><li></li></ul>\n"),
    ("1. one\n2. *two*", "<ol><li>one</li><li><em>two</em></li></ol>\n"),
    # skill blocks: title always <h3>, <p> only with content, children inside
    (
        "@skill[s1, name=demo]: Demo\nIntro text.\n@step[st1]: One\nDo one.\n\nStill one.\n@step: Two\n@/skill",
        '<div class="wek-skill" id="s1"><h3>Demo</h3><p>Intro text.</p>'
        '<div class="wek-step" id="st1"><h3>One</h3><p>Do one.\nStill one.</p></div>\n'
        '<div class="wek-step"><h3>Two</h3></div>\n'
        "</div>\n",
    ),
    ("@step", '<div class="wek-step"></div>\n'),
    ("---", "<hr>\n"),
    # several blocks: one line feed after each closing tag, nothing else
    ("a\n\n---\n\nb", "<p>a</p>\n<hr>\n<p>b</p>\n"),
]


@pytest.mark.parametrize("source,expected", BLOCK_CASES)
def test_block_markup(source, expected):
    assert body(source) == expected


SEMANTIC = ["claim", "evidence", "definition", "theorem", "assumption", "result",
            "conclusion", "requirement", "recommendation"]


@pytest.mark.parametrize("name", SEMANTIC)
def test_semantic_class_words(name):
    assert body(f"@{name}[x1]: T\nB") == (
        f'<div class="wek-{name}" id="x1"><strong>T</strong><p>B</p></div>\n'
    )


@pytest.mark.parametrize("type_,word", [
    ("note", "note"), ("warning", "warning"), ("info", "info"), ("tip", "tip"),
    ("Tip", "note"), ("other", "note"),
])
def test_callout_class_words(type_, word):
    assert body(f"@callout[type={type_}]\nText") == (
        f'<aside class="wek-callout wek-{word}"><p>Text</p></aside>\n'
    )


SKILL_CLASSES = [
    ("skill", "wek-skill"), ("step", "wek-step"), ("verify", "wek-verify"),
    ("precondition", "wek-precondition"), ("output_contract", "wek-output-contract"),
    ("decision", "wek-decision"), ("tool", "wek-tool"), ("fallback", "wek-fallback"),
    ("red_flag", "wek-red-flag"), ("example", "wek-example"), ("scenario", "wek-scenario"),
    ("artifact_skill", "wek-artifact-skill"), ("input_schema", "wek-input-schema"),
    ("template", "wek-template"), ("binding", "wek-binding"), ("generate", "wek-generate"),
    ("export", "wek-export"),
]


@pytest.mark.parametrize("name,cls", SKILL_CLASSES)
def test_skill_classes(name, cls):
    assert body(f"@{name}[k1, priority=high]: T\nBody") == (
        f'<div class="{cls}" id="k1"><h3>T</h3><p>Body</p></div>\n'
    )


# ---- Heading depth -----------------------------------------------------------


def nested_sections(levels: int) -> str:
    """Sections nested through block quotes: each level one quote deeper."""
    return "\n".join("> " * i + f"@section: S{i}" for i in range(levels))


def test_heading_level_follows_section_depth_and_stops_at_six():
    out = body(nested_sections(7))
    levels = [int(n) for n in re.findall(r"<h(\d)>S\d</h\d>", out)]
    assert levels == [2, 3, 4, 5, 6, 6, 6]


@pytest.mark.parametrize("source,expected", [
    ("> @section: Q", "<blockquote>\n<section><h2>Q</h2></section>\n</blockquote>\n"),
    ("- item\n  @section: S", "<ul><li>item<section><h2>S</h2></section>\n</li></ul>\n"),
    (
        "@section: A\n- item\n  @section: B",
        "<section><h2>A</h2><ul><li>item<section><h3>B</h3></section>\n</li></ul>\n</section>\n",
    ),
])
def test_containers_other_than_sections_keep_the_depth(source, expected):
    assert body(source) == expected


# ---- Inlines -----------------------------------------------------------------

INLINE_CASES = [
    ("a **b** *c* `<d>`", "a <strong>b</strong> <em>c</em> <code>&lt;d&gt;</code>"),
    ("***x***", "<strong><em>x</em></strong>"),
    ('[site](http://x.org/?a=1&b="2")', '<a href="http://x.org/?a=1&amp;b=&quot;2&quot;">site</a>'),
    ("[**bold** link](u)", '<a href="u"><strong>bold</strong> link</a>'),
    ("[empty]()", '<a href="">empty</a>'),
    ('![lo"go <x>](img.png)', '<img src="img.png" alt="lo&quot;go &lt;x&gt;">'),
    ("@ref[intro]", '<a class="wek-ref" href="#intro">intro</a>'),
    ('@ref[a&"b]', '<a class="wek-ref" href="#a&amp;&quot;b">a&amp;&quot;b</a>'),
    ("@ref[javascript:x]", '<a class="wek-ref" href="#javascript:x">javascript:x</a>'),
    ("~see *note*~", '<sup class="wek-footnote">see <em>note</em></sup>'),
    ("\\[not a link]", "[not a link]"),
]


@pytest.mark.parametrize("source,expected", INLINE_CASES)
def test_inline_markup(source, expected):
    assert body(source) == f"<p>{expected}</p>\n"


# ---- Trees that WEK source cannot express, read from JSON IR ------------------


def text(s):
    return {"type": "Text", "text": s}


def attrs(id_=None, **pairs):
    return {"id": id_, "pairs": pairs}


def block(kind):
    return {"kind": kind, "span": {"start": 0, "end": 0}}


def section(title, *children, id_=None):
    return {"type": "Section", "attrs": attrs(id_), "title": title,
            "children": [block(c) for c in children]}


def ir(*kinds, **metadata):
    return json.dumps({"metadata": metadata, "blocks": [block(k) for k in kinds]})


def rendered_body(json_ir):
    page = brightloom.render(json_ir, "html")
    assert page.startswith(HEAD) and page.endswith(TAIL)
    return page[page.index(BODY_OPEN) + len(BODY_OPEN) : -len(TAIL)]


IR_CASES = [
    (
        {"type": "Paragraph", "content": [text("a"), {"type": "SoftBreak"}, text("b"),
                                          {"type": "HardBreak"}, text("c")]},
        "<p>a\nb<br>\nc</p>\n",
    ),
    # present but empty title and caption still write their element
    (
        {"type": "SemanticBlock", "block_type": "Result", "attrs": attrs(), "title": [], "content": []},
        '<div class="wek-result"><strong></strong><p></p></div>\n',
    ),
    (
        {"type": "SkillBlock", "skill_type": "Tool", "attrs": attrs(), "title": [], "content": [],
         "children": []},
        '<div class="wek-tool"><h3></h3></div>\n',
    ),
    (
        {"type": "Table", "attrs": attrs(), "caption": [], "headers": [], "rows": [[], [[]]]},
        "<table><caption></caption><tbody><tr></tr><tr><td></td></tr></tbody></table>\n",
    ),
    (
        {"type": "Figure", "attrs": attrs("f", cls="x"), "caption": [], "src": "a",
         "meta": {"width": 4294967295, "height": 0, "duration": 2.5, "mime": "m", "poster": "p"}},
        '<figure id="f"><img src="a" alt="" width="4294967295" height="0"><figcaption></figcaption></figure>\n',
    ),
    (
        {"type": "Video", "attrs": attrs(), "caption": None, "src": "v", "meta": {"mime": "video/mp4"}},
        '<video controls src="v"></video>\n',
    ),
    (
        {"type": "Audio", "attrs": attrs('a"1'), "caption": [text("<c>")], "src": "a&b", "meta": {}},
        '<audio controls src="a&amp;b" id="a&quot;1"><p>&lt;c&gt;</p></audio>\n',
    ),
    # pairs are never rendered
    (section([text("T")], id_="s", ) | {"attrs": attrs("s", lang="x")},
     '<section id="s"><h2>T</h2></section>\n'),
    (
        {"type": "CodeBlock", "lang": None, "attrs": attrs("c"), "code": "\n\n"},
        "<pre><code>\n\n</code></pre>\n",
    ),
    ({"type": "List", "ordered": False, "items": []}, "<ul></ul>\n"),
    ({"type": "BlockQuote", "content": []}, "<blockquote>\n</blockquote>\n"),
]


@pytest.mark.parametrize("kind,expected", IR_CASES)
def test_trees_from_json_ir(kind, expected):
    assert rendered_body(ir(kind)) == expected


def test_metadata_is_escaped_and_non_ascii_kept():
    page = brightloom.render(ir(title="é\u2028<\"'", summary="&"), "html")
    assert "  <title>é\u2028&lt;&quot;'</title>\n" in page
    assert '  <meta name="description" content="&amp;">\n' in page


def test_deep_section_nesting_keeps_level_six():
    tree = section([text("S29")])
    for i in reversed(range(29)):
        tree = section([text(f"S{i}")], tree)
    out = rendered_body(ir(tree))
    levels = [int(n) for n in re.findall(r"<h(\d)>S\d+</h\d>", out)]
    assert levels == [2, 3, 4, 5] + [6] * 26
    assert out.endswith("</section>\n" * 30)


# ---- Dangerous URLs ----------------------------------------------------------

BLANKED_URLS = [
    "javascript:x",
    "JaVaScRiPt:x",
    " javascript:x",
    "\u0001\u001f javascript:x",
    "java\tscript:x",
    "\tjava\rscript:x",
    "vbscript:msgbox",
    "VBScript:x",
    "file:///etc/passwd",
    "FILE:x",
    "data:text/html;base64,PHNjcmlwdD4=",
    "data:image/svg+xml,<svg onload=x>",
    "DATA:,x",
]
KEPT_URLS = [
    "data:image/png;base64,iVBOR",
    "DATA:IMAGE/GIF;base64,R0lG",
    "data:image/jpeg;base64,x",
    "data:image/webp;base64,x",
    "https://example.org/javascript:x",
    "#javascript:x",
    "javascriptx:y",
    "mailto:a@b.org",
    "page.html",
    "",
]


@pytest.mark.parametrize("url", BLANKED_URLS)
def test_dangerous_link_and_image_urls_are_blanked(url):
    assert body(f"[x]({url}) ![a]({url})") == '<p><a href="">x</a> <img src="" alt="a"></p>\n'


@pytest.mark.parametrize("url", KEPT_URLS)
def test_other_urls_are_kept(url):
    e = url.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
    assert body(f"[x]({url}) ![a]({url})") == f'<p><a href="{e}">x</a> <img src="{e}" alt="a"></p>\n'


def test_line_feed_inside_a_url_is_ignored_when_screening():
    # A semantic block body keeps its line feeds, so the URL holds one.
    assert body("@claim\n[x](java\nscript:y)") == '<div class="wek-claim"><p><a href="">x</a></p></div>\n'


@pytest.mark.parametrize("source,expected", [
    ("@figure[src=javascript:alert(1)]", '<figure><img src="" alt=""></figure>\n'),
    ("@figure[src=data:image/png;base64]", '<figure><img src="data:image/png;base64" alt=""></figure>\n'),
    ("@audio[src=vbscript:x]", '<audio controls src=""></audio>\n'),
    ("@audio[src=file:a.mp3, mime=audio/mpeg]", '<audio controls><source src="" type="audio/mpeg"></audio>\n'),
    (
        "@video[src=JavaScript:a, poster=javascript:b]",
        '<video controls src="" poster=""></video>\n',
    ),
    ("@video[src=v.mp4, poster=data:image/jpeg;x]", '<video controls src="v.mp4" poster="data:image/jpeg;x"></video>\n'),
])
def test_dangerous_media_urls_are_blanked(source, expected):
    assert body(source) == expected


# ---- Any document renders ------------------------------------------------------

LINE_STARTS = ["", "@section: ", "@claim[c]: ", "@callout[type=tip]", "@table: ", "| a | b |",
               "|---|", "@figure[src=", "@audio[src=a, mime=m]", "@video[poster=", "@skill: ",
               "@step: ", "@/skill", "@scenario", "```", "> ", "> > ", "- ", "  ", "1. ", "---",
               "#title: ", "@code[lang=x]", "@ref[", "  - "]
FRAGMENTS = ["x", " ", "*", "**", "`", "[", "]", "(", ")", "![", "@ref[", "~", "\\", "<", ">",
             "&", '"', "'", "javascript:", "data:", "é", "\t", "\r", "\u0000", "]: t", ", id=i"]

lines = st.builds(lambda a, b: a + "".join(b), st.sampled_from(LINE_STARTS),
                  st.lists(st.sampled_from(FRAGMENTS), max_size=8))
documents = st.lists(lines, max_size=25).map("\n".join)

TAG = re.compile(r"<(/?)([^\s>]*)")
KNOWN_TAGS = {"!DOCTYPE", "html", "head", "meta", "title", "body", "section", "h2", "h3", "h4", "h5",
              "h6", "p", "div", "strong", "aside", "table", "caption", "thead", "tbody", "tr", "th",
              "td", "figure", "img", "figcaption", "audio", "source", "video", "pre", "code",
              "blockquote", "ul", "ol", "li", "hr", "em", "a", "sup", "br"}

DANGEROUS_ATTR = re.compile(
    r'(href|src|poster)="\s*(javascript:|vbscript:|file:|data:(?!image/(png|gif|jpeg|webp)))', re.I)


def assert_safe_page(page):
    assert page.startswith(HEAD) and page.endswith(TAIL)
    # Text never opens a tag of its own: every "<" starts one of ours.
    assert {m.group(2) for m in TAG.finditer(page)} <= KNOWN_TAGS
    assert not DANGEROUS_ATTR.search(page)


@settings(max_examples=300, deadline=None)
@given(documents)
def test_any_parsed_document_renders(source):
    page = html(source)
    assert_safe_page(page)
    assert brightloom.render(brightloom.parse(source), "html") == page


# ---- Real-world documents ------------------------------------------------------


def test_commonmark_examples_render_as_safe_pages(corpus_dir):
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text(encoding="utf-8"))
    for example in examples:
        assert_safe_page(brightloom.render(brightloom.import_markdown(example["markdown"]), "html"))


def test_skill_files_render_as_markdown_and_as_wek(corpus_dir):
    files = sorted((corpus_dir / "skills").glob("*.SKILL.md"))
    assert files
    for path in files:
        source = path.read_text(encoding="utf-8")
        assert_safe_page(brightloom.render(brightloom.import_markdown(source), "html"))
        assert_safe_page(html(source))
