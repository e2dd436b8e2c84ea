"""Inline markup: emphasis, strong, code, links, images, references,
footnotes and escapes, read from paragraph text."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brightloom

MAX_DEPTH = 39


def T(s):
    return ("Text", s)


def Em(*c):
    return ("Emphasis", list(c))


def St(*c):
    return ("Strong", list(c))


def Fn(*c):
    return ("Footnote", list(c))


def Code(s):
    return ("InlineCode", s)


def Link(text, url):
    return ("Link", list(text), url)


def Img(alt, src):
    return ("Image", alt, src)


def Ref(target):
    return ("Reference", target)


def compact(inlines):
    out = []
    for x in inlines:
        kind = x["type"]
        if kind == "Text":
            out.append(T(x["text"]))
        elif kind in ("Emphasis", "Strong", "Footnote"):
            out.append((kind, compact(x["content"])))
        elif kind == "InlineCode":
            out.append(Code(x["code"]))
        elif kind == "Link":
            out.append(Link(compact(x["text"]), x["url"]))
        elif kind == "Image":
            out.append(Img(x["alt"], x["src"]))
        elif kind == "Reference":
            out.append(Ref(x["target"]))
        else:
            raise AssertionError(f"unexpected inline {kind}")
    return out


def paragraph(text):
    doc = json.loads(brightloom.parse(text))
    assert len(doc["blocks"]) == 1
    kind = doc["blocks"][0]["kind"]
    assert kind["type"] == "Paragraph"
    return kind["content"]


def inlines(text):
    return compact(paragraph(text))


def first_occurrence(t):
    """The inline rules written out naively: every opener searches the rest of
    its text for the first closer. The oracle for the parser."""
    out, pos, start, n = [], 0, 0, len(t)

    def flush(begin):
        if pos > begin:
            out.append(T(t[begin:pos]))

    while pos < n:
        rest, opener = t[pos:], pos
        made, width = None, 1
        if rest.startswith("**"):
            width = 2
            close = t.find("**", pos + 2)
            if close != -1:
                while close + 2 < n and t[close + 2] == "*":
                    close += 1
                made = St(*first_occurrence(t[pos + 2:close])), close + 2
        elif rest[0] in "*~`":
            close = t.find(rest[0], pos + 1)
            if close != -1:
                inner = t[pos + 1:close]
                node = {"*": Em, "~": Fn}[rest[0]](*first_occurrence(inner)) if rest[0] != "`" else Code(inner)
                made = node, close + 1
        elif rest.startswith("![") or rest[0] == "[":
            width = 2 if rest[0] == "!" else 1
            bracket = t.find("]", pos + width)
            if bracket != -1 and t[bracket + 1:bracket + 2] == "(":
                paren = t.find(")", bracket + 2)
                if paren != -1:
                    inner, url = t[pos + width:bracket], t[bracket + 2:paren]
                    node = Img(inner, url) if width == 2 else Link(first_occurrence(inner), url)
                    made = node, paren + 1
        elif rest.startswith("@ref["):
            width = 5
            bracket = t.find("]", pos + 5)
            if bracket != -1:
                made = Ref(t[pos + 5:bracket]), bracket + 1
        elif rest[0] == "\\" and pos + 1 < n:
            flush(start)
            start, pos = pos + 1, pos + 2
            continue
        else:
            pos += 1
            continue
        flush(start)
        if made:
            out.append(made[0])
            pos = start = made[1]
        else:
            pos, start = opener + width, opener
    flush(start)
    return out


CASES = [
    ("plain", [T("plain")]),
    ("a **b** c", [T("a "), St(T("b")), T(" c")]),
    ("***x***", [St(Em(T("x")))]),
    ("**a***b", [St(T("a"), T("*")), T("b")]),
    ("2 * 3", [T("2 "), T("* 3")]),
    ("2 * 3 * 4", [T("2 "), Em(T(" 3 ")), T(" 4")]),
    ("`x*y`", [Code("x*y")]),
    ("`a **b**`", [Code("a **b**")]),
    ("[site](some page)", [Link([T("site")], "some page")]),
    ("[a] (b)", [T("[a] (b)")]),
    ("[]()", [Link([], "")]),
    ("[**b**](u)", [Link([St(T("b"))], "u")]),
    ("[a [b](u)", [Link([T("a "), T("[b")], "u")]),
    ("[a [b] c](u)", [T("[a "), T("[b] c](u)")]),
    ("![logo](img.png)", [Img("logo", "img.png")]),
    ("![*a*]( u )", [Img("*a*", " u ")]),
    ("!![a](b)", [T("!"), Img("a", "b")]),
    ("see @ref[claim-1].", [T("see "), Ref("claim-1"), T(".")]),
    ("x@ref[] @re[z]", [T("x"), Ref(""), T(" @re"), T("[z]")]),
    ("see @ref[", [T("see "), T("@ref[")]),
    ("~see note~", [Fn(T("see note"))]),
    ("\\[not a link]", [T("[not a link]")]),
    ("a\\*b", [T("a"), T("*b")]),
    ("a\\", [T("a\\")]),
    ("\\\\*a*", [T("\\"), Em(T("a"))]),
    ("\\é*", [T("é"), T("*")]),
    ("*é*", [Em(T("é"))]),
    ("~日本~x", [Fn(T("日本")), T("x")]),
    # Nothing protects a closer: not code, not an escape.
    ("*a `*` b*", [Em(T("a "), T("`")), T("` b"), T("*")]),
    ("*a\\*b*", [Em(T("a\\")), T("b"), T("*")]),
    # A failed opener is not examined again.
    ("![a] x", [T("![a] x")]),
    ("**a", [T("**a")]),
    ("***", [T("**"), T("*")]),
    # A run of asterisks closes with its last two.
    ("*****", [St(T("*"))]),
    ("****a****", [St(), T("a"), St()]),
    ("********", [St(St())]),
    ("**a*b**c*", [St(T("a"), T("*b")), T("c"), T("*")]),
    ("[**a***](u)", [Link([St(T("a"), T("*"))], "u")]),
    # A nested text ends at its construct's closer: later closers do not count.
    ("~a *b~ c*", [Fn(T("a "), T("*b")), T(" c"), T("*")]),
    ("**a ~b** c~", [St(T("a "), T("~b")), T(" c"), T("~")]),
]


@pytest.mark.parametrize("text, expected", CASES)
def test_inline_markup(text, expected):
    assert inlines(text) == expected
    assert first_occurrence(text) == expected


def test_line_feed_stays_inside_text():
    doc = json.loads(brightloom.parse("@claim\nfirst *line\nsecond* line"))
    content = doc["blocks"][0]["kind"]["content"]
    assert compact(content) == [T("first "), Em(T("line\nsecond")), T(" line")]


SPECIALS = ["*", "**", "`", "!", "[", "]", "(", ")", "@ref[", "~", "\\", "a", " ", "é", "@"]


@settings(max_examples=400, deadline=None)
@given(st.lists(st.sampled_from(SPECIALS), max_size=40).map("".join))
def test_matches_first_occurrence_rules(text):
    text = "x" + text  # keeps the line a paragraph
    assert inlines(text) == first_occurrence(text)


# Plain text is stepped over sixteen bytes at a time, and a short rest as the
# last sixteen bytes of the text: every opener is found at every offset from a
# text's start, and from the start and end of a nested text.
CONSTRUCTS = ["*e*", "**s**", "`c`", "[l](u)", "![i](s)", "@ref[r]", "~f~", "\\*", "@x", "!x", "é*e*"]


@pytest.mark.parametrize("construct", CONSTRUCTS)
def test_openers_are_found_at_every_offset(construct):
    for offset in range(0, 40):
        for text in (
            "x" * offset + construct,
            "x" * offset + construct + "y" * (offset % 7),
            "**" + "a" * offset + construct + "b" * (offset % 5) + "**",
            "z" * 20 + "[" + "a" * offset + construct + "](u)",
            "z" * (offset % 3) + "~" + construct + "a" * offset + "~ tail",
        ):
            assert inlines(text) == first_occurrence(text), text


@pytest.mark.parametrize(
    "pattern",
    ["[", "![", "@ref[", "~", "`", "\\", "*a", "[a](", "![a]", "a]", "[a]("])
def test_hostile_runs_of_openers(pattern):
    text = "x" + pattern * 3000
    assert inlines(text) == first_occurrence(text)


def nesting(inline):
    depth = 0
    while inline[0] != "Text":
        depth += 1
        (inline,) = inline[1]
    return depth, inline[1]


def test_strong_nesting_stops_at_the_bound():
    pairs = 200_000
    (outer,) = inlines("**" * pairs)
    depth, innermost = nesting(outer)
    assert depth == MAX_DEPTH
    assert innermost == "**" * (pairs - 2 * MAX_DEPTH)


def test_bound_counts_every_kind_of_nesting():
    (outer,) = inlines("~" + "**" * 1000 + "~")
    assert outer[0] == "Footnote"
    depth, innermost = nesting(outer)
    assert depth == MAX_DEPTH
    assert innermost == "**" * (1000 - 2 * (MAX_DEPTH - 1))


def test_nesting_below_the_bound_is_parsed():
    pairs = 2 * MAX_DEPTH - 2  # 255 levels
    (outer,) = inlines("**" * pairs)
    inline = outer
    for _ in range(MAX_DEPTH - 2):
        assert inline[0] == "Strong"
        (inline,) = inline[1]
    assert inline == St()


@pytest.mark.parametrize(
    "source",
    [
        "x" + "**" * 600,  # indentation deeper than any fixed buffer
        "> " * 300 + "deep",
        'esc "q" \\\\ \x01\x1f\t\r \x7f é 日 / ' * 50,
        "a\n\n@code\n" + "x" * 5000 + '"\\' * 100,
    ],
)
def test_json_ir_layout_at_depth_and_with_escapes(source):
    out = brightloom.parse(source)
    assert out == json.dumps(json.loads(out), indent=2, ensure_ascii=False)


# Text made of plain runs and bytes that need escaping, in long stretches, so
# that escapes fall on every offset of the writer's eight-byte scan.
ESCAPE_HEAVY = st.lists(
    st.one_of(
        st.sampled_from(['"', "\\", "\x01", "\x1f", "\t", "\x0b", "\x0c", "\r", "\x7f", "é", "日"]),
        st.text(alphabet="abc /", min_size=1, max_size=12),
        st.integers(1, 300).map(lambda n: "\x02" * n),
    ),
    max_size=60,
).map("".join)


@settings(max_examples=200, deadline=None)
@given(ESCAPE_HEAVY, ESCAPE_HEAVY)
def test_json_ir_escapes_any_text_exactly(paragraph, value):
    out = brightloom.parse(f"#k: {value}\n\nx{paragraph}")
    assert out == json.dumps(json.loads(out), indent=2, ensure_ascii=False)


def test_results_of_consecutive_calls_are_independent():
    # A short result after a long one carries nothing of it (no stale tail of a
    # reused buffer), and the long one comes out the same again.
    long_source = "\n\n".join(f"Paragraph {i} with **strong** text" for i in range(3000))
    long_out = brightloom.parse(long_source)
    short_out = brightloom.parse("x")
    assert short_out == json.dumps(
        {"metadata": {}, "blocks": [{"kind": {"type": "Paragraph", "content": [{"type": "Text", "text": "x"}]},
                                     "span": {"start": 0, "end": 1}}]},
        indent=2,
    )
    assert long_out == brightloom.parse(long_source)
    assert len(json.loads(long_out)["blocks"]) == 3000
