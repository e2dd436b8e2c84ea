"""WEK block grammar: header, plain blocks, directives, skill blocks, attribute
lists, spans and the nesting bound."""

import json
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brightloom
import wek_reference
from conftest import LEGACY_MESSAGE as LEGACY, WHITE_SPACE, has_legacy_line
from test_parser_inline import compact, first_occurrence

MAX_DEPTH = 39


def parse(src):
    return json.loads(brightloom.parse(src))


def blocks(src):
    return parse(src)["blocks"]


def T(text):
    return {"type": "Text", "text": text}


def inl(text):
    """Inline content of plain text (no markup characters)."""
    return [T(text)] if text else []


def plain(inlines):
    """Concatenated text of inline content, for texts the inline parser may split."""
    out = []
    for i in inlines:
        if i["type"] == "Text":
            out.append(i["text"])
        else:
            raise AssertionError(f"unexpected inline {i}")
    return "".join(out)


def A(id=None, **pairs):
    return {"id": id, "pairs": pairs}


def B(kind, start, end):
    return {"kind": kind, "span": {"start": start, "end": end}}


def para(text, start, end):
    return B({"type": "Paragraph", "content": inl(text)}, start, end)


def item(text, children=()):
    return {"content": inl(text), "children": list(children)}


def lst(ordered, items, start, end):
    return B({"type": "List", "ordered": ordered, "items": items}, start, end)


def quote(content, start, end):
    return B({"type": "BlockQuote", "content": content}, start, end)


def code(lang, text, start, end, attrs=None):
    return B({"type": "CodeBlock", "lang": lang, "attrs": attrs or A(), "code": text}, start, end)


def hr(start, end):
    return B({"type": "ThematicBreak"}, start, end)


def skill(skill_type, start, end, title=None, content="", children=(), attrs=None):
    return B(
        {
            "type": "SkillBlock",
            "skill_type": skill_type,
            "attrs": attrs or A(),
            "title": None if title is None else inl(title),
            "content": inl(content),
            "children": list(children),
        },
        start,
        end,
    )


# ---- Exact JSON text --------------------------------------------------------


def test_exact_json_text_of_a_small_document():
    src = "#title: Demo\n\n@section[intro]: Intro\nHello\n\n---"
    assert brightloom.parse(src) == """{
  "metadata": {
    "title": "Demo"
  },
  "blocks": [
    {
      "kind": {
        "type": "Section",
        "attrs": {
          "id": "intro",
          "pairs": {}
        },
        "title": [
          {
            "type": "Text",
            "text": "Intro"
          }
        ],
        "children": [
          {
            "kind": {
              "type": "Paragraph",
              "content": [
                {
                  "type": "Text",
                  "text": "Hello"
                }
              ]
            },
            "span": {
              "start": 0,
              "end": 5
            }
          }
        ]
      },
      "span": {
        "start": 14,
        "end": 42
      }
    },
    {
      "kind": {
        "type": "ThematicBreak"
      },
      "span": {
        "start": 44,
        "end": 47
      }
    }
  ]
}"""


def test_empty_document_text():
    assert brightloom.parse("") == '{\n  "metadata": {},\n  "blocks": []\n}'


def test_maps_in_byte_order_and_string_escapes():
    out = brightloom.parse("#b: 1\n#a: 2\n#\u00e9: 3\n#Z: 4\n@claim[z=1, a=2]: x\t\"\u00e9\x01\x1f\x7f/\\")
    assert out.startswith('{\n  "metadata": {\n    "Z": "4",\n    "a": "2",\n    "b": "1",\n    "\u00e9": "3"\n  },')
    assert '"pairs": {\n            "a": "2",\n            "z": "1"\n          }' in out
    assert '"text": "x\\t\\"\u00e9\\u0001\\u001f\x7f/\\\\"' in out


# ---- Header -----------------------------------------------------------------


@pytest.mark.parametrize(
    "src, metadata, expected",
    [
        ("#title: Hello\n#lang: en\n\nText", {"lang": "en", "title": "Hello"}, [para("Text", 25, 29)]),
        ("\n#title: Hello", {}, []),  # not on line 0: a dropped metadata-form line
        ("#title: A: B", {"title": "A: B"}, []),
        ("#title:", {"title": ""}, []),
        ("#title: A\n#title: B", {"title": "B"}, []),
        ("# key_1 :  v \r\nx", {"key_1": "v"}, [para("x", 15, 16)]),
        ("#été: x", {"été": "x"}, []),
        ("# Title", {}, [para("# Title", 0, 7)]),
        ("#my-key: x", {}, [para("#my-key: x", 0, 10)]),
        ("#: x", {}, [para("#: x", 0, 4)]),
        ("#a: 1\nText\n#b: 2", {"a": "1"}, [para("Text", 6, 10)]),
    ],
)
def test_header(src, metadata, expected):
    doc = parse(src)
    assert doc["metadata"] == metadata
    assert doc["blocks"] == expected


# ---- Plain blocks -----------------------------------------------------------


PLAIN_CASES = [
    ("", []),
    ("\n \n\t\n", []),
    ("first line\nsecond line", [para("first line second line", 0, 22)]),
    ("a\n\nb", [para("a", 0, 1), para("b", 3, 4)]),
    ("a\n#x: y\nb", [para("a", 0, 1), para("b", 8, 9)]),
    ("  lead \r\nnext", [para("  lead \r next", 0, 13)]),
    # paragraph stops
    ("a\n> q", [para("a", 0, 1), quote([para("q", 0, 1)], 2, 5)]),
    ("a\n- b", [para("a", 0, 1), lst(False, [item("b")], 2, 5)]),
    ("a\n1. b", [para("a", 0, 1), lst(True, [item("b")], 2, 6)]),
    ("a\n---", [para("a", 0, 1), hr(2, 5)]),
    ("a\n```\nc", [para("a", 0, 1), code(None, "c", 2, 7)]),
    # thematic breaks
    ("---", [hr(0, 3)]),
    ("  -----  ", [hr(0, 9)]),
    ("--", [para("--", 0, 2)]),
    ("- - -", [lst(False, [item("- -")], 0, 5)]),
    # fenced code
    ("```python\nprint(1)\n```", [code("python", "print(1)", 0, 22)]),
    ("```python\nprint(1)", [code("python", "print(1)", 0, 18)]),
    ("```", [code(None, "", 0, 3)]),
    ("````  py thon \n x\r\n\n```js\n  ````  \nafter", [code("py thon", " x\r\n\n```js", 0, 34), para("after", 35, 40)]),
    ("  ```\n- a\n```", [code(None, "- a", 0, 13)]),
    # unordered lists
    ("- a\n-\n- b", [lst(False, [item("a"), item(""), item("b")], 0, 9)]),
    ("-\n  x", [lst(False, [item("")], 0, 1), para("  x", 2, 5)]),
    ("-x", [para("-x", 0, 2)]),
    ("- a\n\n- b", [lst(False, [item("a")], 0, 3), lst(False, [item("b")], 5, 8)]),
    (
        "- a\n  - b\n    - c\n- d",
        [lst(False, [item("a", [lst(False, [item("b"), item("c")], 0, 7)]), item("d")], 0, 21)],
    ),
    (
        "- a\n  text\n  more\n   \nx",
        [lst(False, [item("a", [para("text more", 0, 9)])], 0, 17), para("x", 22, 23)],
    ),
    (" - a", [para(" - a", 0, 4)]),
    # ordered lists
    ("1. one\n2. two\n   more", [lst(True, [item("one"), item("two")], 0, 13), para("   more", 14, 21)]),
    ("12. x\n  3. y ", [lst(True, [item("x"), item("y")], 0, 13)]),
    ("1.x", [para("1.x", 0, 3)]),
    ("a. b", [para("a. b", 0, 4)]),
    ("1.2. x", [para("1.2. x", 0, 6)]),
    (". x", [para(". x", 0, 3)]),
    # block quotes
    ("> quoted\n>\n> more", [quote([para("quoted", 0, 6), para("more", 8, 12)], 0, 17)]),
    ("> a\n\n> b", [quote([para("a", 0, 1)], 0, 3), quote([para("b", 0, 1)], 5, 8)]),
    ("> > x\n> y", [quote([quote([para("x", 0, 1)], 0, 3), para("y", 4, 5)], 0, 9)]),
    ("> #k: v\n> a", [quote([para("a", 6, 7)], 0, 11)]),
    # no space after ">": a one-line quote of the rest
    (">note\nx", [quote([para("note", 0, 4)], 0, 5), para("x", 6, 7)]),
    (">", [quote([], 0, 1)]),
]


@pytest.mark.parametrize("src, expected", PLAIN_CASES)
def test_plain_blocks(src, expected):
    assert blocks(src) == expected


def test_indented_fence_and_rule_continue_a_paragraph():
    (block,) = blocks("a\n  ---\n  ```\nb")
    assert block["kind"]["type"] == "Paragraph"
    assert block["span"] == {"start": 0, "end": 15}


def test_multibyte_text_counts_bytes():
    assert blocks("é\n\n— x") == [para("é", 0, 2), para("— x", 4, 9)]


# ---- Legacy marker ----------------------------------------------------------


@pytest.mark.parametrize("src", ["@end", "  @end  ", "x\n@end\ny", "```\n@end\n```", "@end\r\n", "\u3000@end"])
def test_legacy_end_line_fails(src):
    with pytest.raises(ValueError) as exc:
        brightloom.parse(src)
    assert str(exc.value) == LEGACY
    assert exc.value.args == (LEGACY,)


@pytest.mark.parametrize("src", ["@end x", "@endx", "@ end", "x @end"])
def test_end_like_lines_are_text(src):
    assert blocks(src) == [para(src, 0, len(src))]


# ---- Directives ---------------------------------------------------------------


def sem(block_type, start, end, title=None, content="", attrs=None):
    return B(
        {
            "type": "SemanticBlock",
            "block_type": block_type,
            "attrs": attrs or A(),
            "title": None if title is None else inl(title),
            "content": inl(content),
        },
        start,
        end,
    )


DIRECTIVE_CASES = [
    (
        "@claim[c1]: Water boils at 100 C\nAt sea level.",
        [sem("Claim", 0, 46, "Water boils at 100 C", "At sea level.", A("c1"))],
    ),
    ("@claim\n\nText", [sem("Claim", 0, 6), para("Text", 8, 12)]),
    ("@claim : A", [sem("Claim", 0, 10, ": A")]),
    ("@claim A", [sem("Claim", 0, 8, "A")]),
    ("@claim:A\r", [sem("Claim", 0, 9, "A")]),
    ("@evidence\na\n  b\n@theorem", [sem("Evidence", 0, 15, None, "a\n  b"), sem("Theorem", 16, 24)]),
    ("@definition\na\n#k: v", [sem("Definition", 0, 13, None, "a")]),
    ("@recommendation\n> a", [sem("Recommendation", 0, 19, None, "> a")]),
    (
        "@section: Intro\nFirst.\nSecond.\n\nAfter.",
        [
            B({"type": "Section", "attrs": A(), "title": inl("Intro"), "children": [para("First. Second.", 0, 14)]}, 0, 30),
            para("After.", 32, 38),
        ],
    ),
    (
        "@section[s1, level=2]\n- a\n@claim",
        [
            B(
                {"type": "Section", "attrs": A("s1", level="2"), "title": [], "children": [lst(False, [item("a")], 0, 3)]},
                0,
                25,
            ),
            sem("Claim", 26, 32),
        ],
    ),
    (
        "@callout[type=tip]: Ignored\nUse the flag.",
        [B({"type": "Callout", "callout_type": "Tip", "attrs": A(type="tip"), "content": inl("Use the flag.")}, 0, 41)],
    ),
    ("@callout", [B({"type": "Callout", "callout_type": "Note", "attrs": A(), "content": []}, 0, 8)]),
    (
        "@code[lang=python]\nprint(1)\n  x",
        [code("python", "print(1)\n  x", 0, 31, A(lang="python"))],
    ),
    ("@code: ignored", [code(None, "", 0, 14)]),
]


@pytest.mark.parametrize("src, expected", DIRECTIVE_CASES)
def test_directives(src, expected):
    assert blocks(src) == expected


@pytest.mark.parametrize(
    "value, expected",
    [("warning", "Warning"), ("info", "Info"), ("tip", "Tip"), ("note", "Note"), ("Tip", "Note"), ("", "Note")],
)
def test_callout_types(value, expected):
    assert blocks(f"@callout[type={value}]")[0]["kind"]["callout_type"] == expected


@pytest.mark.parametrize(
    "src",
    ["@other[x]: y\nbody", "@Claim\nbody", "@\nbody", "@/skill\nbody", "@[a]: b\nbody", "@ claim\nbody"],
)
def test_unknown_directive_keeps_its_line_and_drops_the_body(src):
    line = src.split("\n")[0]
    (block,) = blocks(src)
    assert block["kind"]["type"] == "Paragraph"
    assert plain(block["kind"]["content"]) == line
    assert block["span"] == {"start": 0, "end": len(src)}


def test_section_body_spans_count_from_the_body():
    (section,) = blocks("@section: S\n> a\nb")
    assert section["kind"]["children"] == [quote([para("a", 0, 1)], 0, 3), para("b", 4, 5)]
    assert section["span"] == {"start": 0, "end": 17}


# ---- Tables -----------------------------------------------------------------


def cells(*texts):
    return [inl(t) for t in texts]


@pytest.mark.parametrize(
    "src, caption, headers, rows",
    [
        (
            "@table: Scores\n| Name | Score |\n|------|-------|\n| Ann | 3 |",
            inl("Scores"),
            cells("Name", "Score"),
            [cells("Ann", "3")],
        ),
        ("@table\n|---|\n| a |", None, [], [cells("a")]),
        ("@table\n||a||b||\nc\n---\n|", None, cells("a", "", "b"), [cells("c"), cells("---"), cells("")]),
        ("@table\na | b\n| c | d | e |\n|:---:|\n|-x-|", None, cells("a", "b"), [cells("c", "d", "e"), cells("-x-")]),
        ("@table", None, [], []),
    ],
)
def test_tables(src, caption, headers, rows):
    (block,) = blocks(src)
    assert block["kind"] == {"type": "Table", "attrs": A(), "caption": caption, "headers": headers, "rows": rows}
    assert block["span"] == {"start": 0, "end": len(src)}


# ---- Media --------------------------------------------------------------------


@pytest.mark.parametrize(
    "src, expected",
    [
        (
            # The last of a repeated key counts; keys are compared exactly.
            "@figure[src=a.png, Src=b, alt=x, width=1, alt='y', srcset=s, width=2, src=c.png, id=f]",
            {
                "type": "Figure",
                "attrs": A("f", Src="b", srcset="s"),
                "caption": None,
                "src": "c.png",
                "meta": {"alt": "y", "width": 2},
            },
        ),
        (
            "@figure[src=a.png, alt=Logo, width=640px, class=wide]: The logo",
            {"type": "Figure", "attrs": A(**{"class": "wide"}), "caption": inl("The logo"), "src": "a.png", "meta": {"alt": "Logo"}},
        ),
        (
            "@video[src=v.mp4, duration=12.5]",
            {"type": "Video", "attrs": A(), "caption": None, "src": "v.mp4", "meta": {"duration": 12.5}},
        ),
        (
            "@audio[hero, mime=audio/ogg, poster=p.png, width=+7, height=4294967295]\nbody dropped",
            {
                "type": "Audio",
                "attrs": A("hero"),
                "caption": None,
                "src": "",
                "meta": {"width": 7, "height": 4294967295, "mime": "audio/ogg", "poster": "p.png"},
            },
        ),
    ],
)
def test_media(src, expected):
    (block,) = blocks(src)
    assert block["kind"] == expected
    assert block["span"]["end"] == len(src)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("640", 640),
        ("+640", 640),
        ("0", 0),
        ("4294967295", 4294967295),
        ("4294967296", None),
        ("-1", None),
        ("640px", None),
        ("", None),
        ("+", None),
        ("6 40", None),
        ("１２", None),
    ],
)
def test_media_width(value, expected):
    meta = blocks(f"@figure[width={value}]")[0]["kind"]["meta"]
    assert meta == ({} if expected is None else {"width": expected})


@pytest.mark.parametrize(
    "value, expected",
    [
        ("12.5", 12.5),
        ("90", 90.0),
        ("-2", -2.0),
        ("+1.5e2", 150.0),
        (".5", 0.5),
        ("5.", 5.0),
        ("1E-2", 0.01),
        ("inf", None),
        ("-Infinity", None),
        ("NaN", None),
        ("1e400", None),
    ],
)
def test_media_duration_converts(value, expected):
    meta = blocks(f"@video[duration={value}]")[0]["kind"]["meta"]
    assert meta == {"duration": expected}  # non-finite values are written null


@pytest.mark.parametrize("value", ["", "abc", "0x10", "1e", ".", "e5", "nan(1)", "12s", "1.2.3", "infinit"])
def test_media_duration_rejects(value):
    assert blocks(f"@video[duration={value}]")[0]["kind"]["meta"] == {}


def written_duration(value):
    out = brightloom.parse(f"@video[duration={value}]")
    return out[out.index('"duration": ') + 12:].split("\n", 1)[0]


@pytest.mark.parametrize(
    "value, written",
    [
        ("90", "90.0"),
        ("12.5", "12.5"),
        ("-2", "-2.0"),
        ("-0", "-0.0"),
        # Integral values keep their digits and ".0" rather than turning into "1e05".
        ("100000", "100000.0"),
        ("1e15", "1000000000000000.0"),
        ("0.0001", "0.0001"),
        ("2.5e-5", "0.000025"),
        ("1e16", "1e16"),
        ("1e-7", "1e-7"),
        ("1.5e300", "1.5e300"),
    ],
)
def test_duration_number_form(value, written):
    assert written_duration(value) == written


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_duration_reads_back_exactly(value):
    written = written_duration(repr(value))
    assert float(written) == value and str(float(written)).startswith("-") == written.startswith("-")
    if value.is_integer() and abs(value) < 1e16:
        assert written.endswith(".0")


# ---- Attribute lists ----------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", A()),
        ("   ", A()),
        ("intro", A("intro")),
        ("intro, lang=python", A("intro", lang="python")),
        ("lang=python, intro", A(lang="python")),
        ("x, id=y", A("y")),
        ("id=y, x", A("y")),
        ("a=1, a=2", A(a="2")),
        ("id=a, id=b", A("b")),
        ("title = 'Hello world'", A(title="Hello world")),
        ('k=" a "', A(k=" a ")),
        ('k="a, b"', A(k='"a')),
        ("k='a\"", A(k="'a\"")),
        ("=v", A(**{"": "v"})),
        ("k=", A(k="")),
        ("k==v", A(k="=v")),
        (",a=b", A("", a="b")),
        ("'quoted id'", A("quoted id")),
        ('k="', A(k='"')),
        ("'", A("'")),
        ("k=''", A(k="")),
        (" a ,, b=1 ,", A("a", b="1")),
    ],
)
def test_attribute_lists(text, expected):
    assert blocks(f"@claim[{text}]")[0]["kind"]["attrs"] == expected


@pytest.mark.parametrize(
    "src, attrs, title",
    [
        ("@claim[a: b", A(), "[a: b"),
        ("@claim [a]: b", A(), "[a]: b"),
        ("@claim[a]b]: c", A("a"), "b]: c"),
        ("@claim[a][b]", A("a"), "[b]"),
    ],
)
def test_attribute_list_placement(src, attrs, title):
    kind = blocks(src)[0]["kind"]
    assert kind["attrs"] == attrs
    assert plain(kind["title"]) == title


# ---- Skill blocks -------------------------------------------------------------


SKILL_CASES = [
    (
        "@skill[name=demo]: Demo\nIntro text.\n@step: One\nDo one.\n\nStill step one.\n@step: Two\n@/skill\nAfter.",
        [
            skill(
                "Skill",
                0,
                90,
                "Demo",
                "Intro text.",
                [skill("Step", 36, 71, "One", "Do one.\nStill step one."), skill("Step", 72, 72, "Two")],
                A(name="demo"),
            ),
            para("After.", 91, 97),
        ],
    ),
    ("@step: A\n@/step\nText", [skill("Step", 0, 0, "A"), para("@/step", 9, 20)]),
    ("@skill", [skill("Skill", 0, 0)]),
    ("@skill\n\n", [skill("Skill", 0, 7)]),
    (
        "@skill\n@scenario\n@/skill\nx",
        [skill("Skill", 0, 24, children=[skill("Scenario", 7, 7)]), para("x", 25, 26)],
    ),
    # a container without its closer ends where its own last line ended
    ("@skill\nintro\n@step\nbody", [skill("Skill", 0, 12, None, "intro", [skill("Step", 13, 23, None, "body")])]),
    # closing names stop at the first character that is not a letter or "_"
    ("@skill\n  @step x\n  @/skill2 trailing", [skill("Skill", 0, 36, children=[skill("Step", 7, 7, "x")])]),
    ("@artifact_skill\n@/artifact_skill", [skill("ArtifactSkill", 0, 32)]),
    # a foreign closer ends the container without being consumed
    ("@scenario\n@/skill\nx", [skill("Scenario", 0, 0), para("@/skill", 10, 19)]),
    # leaves: blank lines, lists and quotes are content; any "@" line ends them
    ("@step\n- a\n\n> q\n  b  \n  @c", [skill("Step", 0, 20, None, "- a\n> q\nb"), para("  @c", 21, 25)]),
    ("@verify\n  @/verify", [skill("Verify", 0, 0), para("  @/verify", 8, 18)]),
    # non-skill directives and a lone "@" in a container are text
    ("@skill\n@claim: x\n @ \n@/skill", [skill("Skill", 0, 28, None, "@claim: x\n@")]),
    (
        "@skill\r\n@step: a\r\n@/skill\r\n",
        [skill("Skill", 0, 26, children=[skill("Step", 8, 8, "a")])],
    ),
]


@pytest.mark.parametrize("src, expected", SKILL_CASES)
def test_skill_blocks(src, expected):
    assert blocks(src) == expected


@pytest.mark.parametrize(
    "name, skill_type",
    [
        ("skill", "Skill"),
        ("step", "Step"),
        ("verify", "Verify"),
        ("precondition", "Precondition"),
        ("output_contract", "OutputContract"),
        ("decision", "Decision"),
        ("tool", "Tool"),
        ("fallback", "Fallback"),
        ("red_flag", "RedFlag"),
        ("example", "Example"),
        ("scenario", "Scenario"),
        ("artifact_skill", "ArtifactSkill"),
        ("input_schema", "InputSchema"),
        ("template", "Template"),
        ("binding", "Binding"),
        ("generate", "Generate"),
        ("export", "Export"),
    ],
)
def test_skill_names(name, skill_type):
    src = f"@{name}[k=v]: T\n@step\nx\n@/{name}"
    step_start = src.index("\n@step") + 1
    step = skill("Step", step_start, step_start + 7, None, "x")
    got = blocks(src)
    if name in ("skill", "scenario", "artifact_skill"):
        assert got == [skill(skill_type, 0, len(src), "T", children=[step], attrs=A(k="v"))]
    else:
        # a leaf ends at the next directive line; its own closer is a paragraph
        assert got[:2] == [skill(skill_type, 0, 0, "T", attrs=A(k="v")), step]
        assert plain(got[2]["kind"]["content"]) == f"@/{name}"


@pytest.mark.parametrize(
    "src, expected",
    [
        # the quote text "@skill\n" has one line: nothing after the directive line
        ("> @skill\n>", [quote([skill("Skill", 0, 0)], 0, 10)]),
        # an empty quote line inside the text is a blank line the container consumes
        ("> @skill\n>\n> x", [quote([skill("Skill", 0, 9, None, "x")], 0, 14)]),
        (">\n>", [quote([], 0, 3)]),
    ],
)
def test_nested_text_lines(src, expected):
    assert blocks(src) == expected


def test_skill_blocks_inside_quotes_and_lists():
    got = blocks("> @skill\n> @step: s\n> @/skill\n- item\n  @tool: t\n  use it")
    assert got[0] == quote([skill("Skill", 0, 23, children=[skill("Step", 7, 7, "s")])], 0, 29)
    assert got[1] == lst(False, [item("item", [skill("Tool", 0, 15, "t", "use it")])], 30, 56)


# ---- Nesting bound --------------------------------------------------------------


@pytest.fixture
def deep_json():
    """JSON of nested blocks runs deeper than the default recursion limit of json.loads."""
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(max(old, 10000))
    yield
    sys.setrecursionlimit(old)


def first_child(block):
    kind = block["kind"]
    if kind["type"] in ("Section", "SkillBlock"):
        kids = kind["children"]
    elif kind["type"] == "BlockQuote":
        kids = kind["content"]
    elif kind["type"] == "List":
        kids = kind["items"][0]["children"]
    else:
        kids = []
    return kids[0] if kids else None


def descend(block):
    """Follows first children down; returns the number of blocks passed and the innermost block."""
    levels = 1
    while (child := first_child(block)) is not None:
        block = child
        levels += 1
    return levels, block


def test_quote_nesting_is_bounded(deep_json):
    src = "> " * 200000 + "x"
    (top,) = blocks(src)
    levels, inner = descend(top)
    # the deepest quote holds the rest of its text as one paragraph
    assert levels == MAX_DEPTH + 1
    rest = "> " * (200000 - MAX_DEPTH) + "x"
    assert inner == para(rest, 0, len(rest))


def test_quote_nesting_below_the_bound_is_parsed_fully(deep_json):
    levels, inner = descend(blocks("> " * (MAX_DEPTH - 1) + "- x")[0])
    assert levels == MAX_DEPTH
    assert inner == lst(False, [item("x")], 0, 3)


def test_skill_container_nesting_is_bounded(deep_json):
    n = 200000
    (top,) = blocks("@skill\n" * n)
    levels, inner = descend(top)
    assert levels == MAX_DEPTH
    # the deepest container reads the remaining directive lines as content
    assert inner["kind"]["content"] == [T("\n".join(["@skill"] * (n - MAX_DEPTH)))]
    assert inner["span"] == {"start": 7 * (MAX_DEPTH - 1), "end": 7 * n - 1}
    assert top["span"] == {"start": 0, "end": 0}


def test_sections_through_quotes_are_bounded(deep_json):
    src = "\n".join("> " * k + "@section: s" for k in range(MAX_DEPTH + 20))
    levels, inner = descend(blocks(src)[0])
    assert levels == MAX_DEPTH + 1
    assert inner["kind"]["type"] == "Paragraph"


def test_list_bodies_are_bounded(deep_json):
    # each item body holds a quote whose text holds the next item
    # A list and its item are two levels of the bound, the quote a third.
    src = "- a\n" + "\n".join("  > " * (k + 1) + "- a" for k in range(MAX_DEPTH))
    levels, inner = descend(blocks(src)[0])
    assert levels == 2 * (MAX_DEPTH // 3) + 1
    assert inner["kind"]["type"] == "Paragraph"


# ---- Properties -----------------------------------------------------------------

TOKENS = [
    "@", "@skill", "@step", "@/skill", "@section", "@claim", "@table", "@figure", "@end", "> ", ">", "- ", "-",
    "1. ", "#", "#k: v", "```", "---", "|", "[", "]", "=", ",", ":", "'", '"', " ", "  ", "\n", "\n", "\r", "\t",
    "a", "é", "\u2028", "\u3000", "\x00",
]


def check_spans(bs, size):
    end = 0
    for b in bs:
        span = b["span"]
        assert end <= span["start"] <= span["end"] <= size
        end = span["end"]


@settings(max_examples=400, deadline=None)
@given(st.one_of(st.lists(st.sampled_from(TOKENS), max_size=40).map("".join), st.text(max_size=60)))
def test_any_text_parses_or_fails_with_the_legacy_message(src):
    try:
        doc = parse(src)
    except ValueError as exc:
        assert str(exc) == LEGACY
        assert has_legacy_line(src)
        return
    assert not has_legacy_line(src)
    assert list(doc) == ["metadata", "blocks"]
    check_spans(doc["blocks"], len(src.encode()))


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(TOKENS), max_size=40).map("".join))
def test_a_quote_holds_the_document_of_its_text(src):
    # quoting every line gives a quote whose text is exactly `src`
    if has_legacy_line(src):
        return
    quoted = "\n".join("> " + line for line in src.split("\n"))
    (block,) = blocks(quoted)
    assert block["kind"] == {"type": "BlockQuote", "content": blocks(src)}


# ---- Written as read -------------------------------------------------------------
# parse writes each top-level block as soon as it is read; compile(src, "json")
# writes the whole tree at once. Both must give the same bytes.

WRITTEN_AS_READ_CASES = [
    "",
    "\n\n\n",
    "#k: v",
    "#k: v\n#b: w\n",
    "#k: v\n\n#late: dropped\n\n#also: dropped",
    "x",
    "a\n\nb\n\n---\n\n```py\ncode\n```",
    "@section: S\nbody\n\n@claim[c]: C\n\n- i\n  - nested\n\n1. one",
    "@skill[name=s]: S\n@step: t\n@scenario: e\n@/scenario\n@/skill\n\n> q\n>\n> - l",
    "   \n\t\n#a: b\n",
    "para\n" + "\n".join(f"@callout\nnote {i}\n" for i in range(300)),
    # Blocks of every size of inline content one after another, nested and not.
    "\n\n".join(
        " ".join(f"t{j} *e{j}* [**s** l{j}](u)" if j % 3 else f"a long text piece number {j}" for j in range(i))
        + f"\n\n- {'*x* ' * i}\n  body {'`c` ' * (20 - i)}\n\n| {' | '.join('**h**' for _ in range(i % 4 + 1))} |"
        for i in range(20)
    ),
]


@pytest.mark.parametrize("src", WRITTEN_AS_READ_CASES)
def test_written_as_read_is_the_whole_tree_written(src):
    assert brightloom.parse(src) == brightloom.compile(src, "json")


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(TOKENS), max_size=60).map("".join))
def test_any_text_written_as_read_is_the_whole_tree_written(src):
    if has_legacy_line(src):
        return
    assert brightloom.parse(src) == brightloom.compile(src, "json")


def test_real_skills_written_as_read_are_the_whole_tree_written(corpus_dir):
    paths = sorted((corpus_dir / "skills-field").glob("*SKILL.md"))
    assert paths
    for path in paths:
        src = path.read_text(encoding="utf-8", errors="replace")
        if has_legacy_line(src):
            continue
        assert brightloom.parse(src) == brightloom.compile(src, "json"), path.name


def test_a_late_legacy_line_fails_the_whole_parse():
    # the blocks before it are read, but nothing of them comes out
    with pytest.raises(ValueError) as exc:
        brightloom.parse("a paragraph\n\n" * 2000 + "@end\n")
    assert str(exc.value) == LEGACY


# ---- Against the naive line-by-line reading -----------------------------------

ORACLE_TOKENS = [
    "@", "@skill", "@scenario", "@step", "@verify", "@/skill", "@/scenario", "@/step", "@section", "@claim",
    "@callout", "@code", "@table", "@figure", "@video", "@other", "@ref[x]", "[type=tip]", "[lang=py]",
    "[src=a, width=640, duration=2.5, alt=x, k=v]", "[a, b=c]", "[", "]", ":", ": t", " ", "  ", "\u3000",
    "\n", "\n", "\n", "\n\n", "\r", "> ", ">", "- ", "-", "1. ", "12. ", "#", "#k: v", "#x_1:", "```", "```py",
    "---", "|", "| a | b |", "|---|", "*", "**", "`", "~", "\\", "a", "b c", "é", "=", ",", "'",
]


def assert_matches_the_line_by_line_reading(src):
    expected = wek_reference.parse(src)
    if expected == wek_reference.LEGACY:
        with pytest.raises(ValueError):
            parse(src)
        return
    actual = wek_reference.map_inlines(parse(src), compact)
    assert actual == wek_reference.map_inlines(expected, lambda m: first_occurrence(m[1]))


@settings(max_examples=500, deadline=None)
@given(st.lists(st.sampled_from(ORACLE_TOKENS), max_size=50).map("".join))
def test_matches_the_line_by_line_reading(src):
    assert_matches_the_line_by_line_reading(src)


# Line feeds are found sixteen bytes at a time: a line may end at any offset of
# a block of sixteen, the last line with or without a line feed.
@pytest.mark.parametrize(
    "template",
    [
        "{a}\n{b}",
        "{a}\n\n{b}\n",
        "- {a}\n  {b}\n1. {a}\n",
        "> {a}\n>\n> {b}",
        "@claim[c]: {a}\n{b}\n\n@skill: s\n@step: {a}\n@/skill\n",
        "```\n{a}\n{b}\n```\n{a}",
        "#k: {a}\n\n{b}\r\n{a}\r\n",
    ],
)
def test_lines_end_at_every_offset(template):
    for size in range(0, 40):
        a = "".join("abcdefghij"[i % 10] for i in range(size))
        b = "é" * (size % 5) + "x" * (40 - size)
        assert_matches_the_line_by_line_reading(template.format(a=a, b=b))
