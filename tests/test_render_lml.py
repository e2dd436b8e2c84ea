"""LML output of compile and render in its five modes."""

import json
from decimal import Decimal
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brightloom
from irbuild import doc, documents, item, lst, media, para, quote, section, skill

LEGEND = (
    "# Tags: SK=Skill ST=Step VER=Verify PRE=Precondition OC=OutputContract DEC=Decision "
    "TL=Tool FB=Fallback RF=RedFlag EX=Example CL=Claim EV=Evidence DEF=Definition "
    "THM=Theorem ASM=Assumption RES=Result CON=Conclusion REQ=Requirement "
    "REC=Recommendation N=Note W=Warning I=Info T=Tip\n"
)
MODES = ["lml", "lml-compact", "lml-conservative", "lml-moderate", "lml-aggressive"]


def frame(mode, body, metadata_line="[DOC]\n"):
    """The document frame of a mode around `body` (metadata given for the bracket modes)."""
    if mode in ("lml", "lml-compact"):
        return metadata_line + body + "[/DOC]\n"
    if mode == "lml-conservative":
        return LEGEND + metadata_line + body + "[/DOC]\n"
    if mode == "lml-moderate":
        return LEGEND + body
    return body


def test_legend_is_280_bytes():
    assert len(LEGEND.encode()) == 280


@pytest.mark.parametrize("mode, expected", [
    ("lml", "[DOC]\n[/DOC]\n"),
    ("lml-compact", "[DOC]\n[/DOC]\n"),
    ("lml-conservative", LEGEND + "[DOC]\n[/DOC]\n"),
    ("lml-moderate", LEGEND),
    ("lml-aggressive", ""),
])
def test_empty_document(mode, expected):
    assert brightloom.compile("", mode) == expected


@pytest.mark.parametrize("mode, expected", [
    ("lml", '[DOC b=beta e="" k="a"b" q="x]" title="My Doc"]\n[/DOC]\n'),
    ("lml-compact", '[DOC b=beta e="" k="a"b" q="x]" title="My Doc"]\n[/DOC]\n'),
    ("lml-conservative", LEGEND + '[DOC b=beta e="" k="a"b" q="x]" title="My Doc"]\n[/DOC]\n'),
    ("lml-moderate", LEGEND + '#b: beta\n#e: \n#k: a"b\n#q: x]\n#title: My Doc\n'),
    ("lml-aggressive", '#b: beta\n#e: \n#k: a"b\n#q: x]\n#title: My Doc\n'),
])
def test_metadata(mode, expected):
    source = '#title: My Doc\n#q: x]\n#k: a"b\n#e:\n#b: beta'
    assert brightloom.compile(source, mode) == expected


# (source, bracket form with long tags, with short tags, terse form)
BLOCKS = [
    ("x", "x\n\n", "x\n\n", "x\n\n"),
    ("---", "---\n\n", "---\n\n", "---\n\n"),
    ("@section[s1]: Intro\nx", "[SECTION id=s1] Intro\nx\n\n[/SECTION]\n",
     "[SECTION id=s1] Intro\nx\n\n[/SECTION]\n", "# Intro\nx\n\n"),
    ("@section\nx", "[SECTION] \nx\n\n[/SECTION]\n", "[SECTION] \nx\n\n[/SECTION]\n", "# \nx\n\n"),
    ("@claim[c1, k=v]: Water\nAt sea level.", "[CLAIM id=c1 k=v] Water\nAt sea level.\n\n",
     "[CL id=c1 k=v] Water\nAt sea level.\n\n", "@claim: Water \u2014 At sea level.\n\n"),
    ("@recommendation\nr", "[RECOMMENDATION]\nr\n\n", "[REC]\nr\n\n", "@recommendation: r\n\n"),
    ("@callout[type=warning, x=y]\nCareful", "[WARNING] Careful\n\n", "[W] Careful\n\n",
     "> [WARNING] Careful\n\n"),
    ("@callout\nn", "[NOTE] n\n\n", "[N] n\n\n", "> [NOTE] n\n\n"),
    ("```\nx = 1\n```", "[CODE]\nx = 1\n[/CODE]\n\n", "[CODE]\nx = 1\n[/CODE]\n\n",
     "```\nx = 1\n```\n\n"),
    ("```py thon\nx = 1\n\n```", '[CODE lang="py thon"]\nx = 1\n[/CODE]\n\n',
     '[CODE lang="py thon"]\nx = 1\n[/CODE]\n\n', "```py thon\nx = 1\n```\n\n"),
    ("```\n```", "[CODE]\n\n[/CODE]\n\n", "[CODE]\n\n[/CODE]\n\n", "```\n\n```\n\n"),
    ("@code[lang=python, x=y]\nprint(1)", "[CODE lang=python]\nprint(1)\n[/CODE]\n\n",
     "[CODE lang=python]\nprint(1)\n[/CODE]\n\n", "```python\nprint(1)\n```\n\n"),
    ("@table[t1]: Scores\n| Name | Score |\n|---|---|\n| Ann | 3 |",
     "[TABLE id=t1] Scores\n| Name | Score |\n| --- | --- |\n| Ann | 3 |\n[/TABLE]\n\n",
     "[TABLE id=t1] Scores\n| Name | Score |\n| --- | --- |\n| Ann | 3 |\n[/TABLE]\n\n",
     "@table: Scores\n| Name | Score |\n| --- | --- |\n| Ann | 3 |\n\n"),
    ("@table\n|---|\n| a | b |\n| c |", "[TABLE]\n|\n|\n| a | b |\n| c |\n[/TABLE]\n\n",
     "[TABLE]\n|\n|\n| a | b |\n| c |\n[/TABLE]\n\n", "@table:\n|\n|\n| a | b |\n| c |\n\n"),
    ("@figure[f1, src=a.png, alt=The logo, width=640, height=480, mime=image/png, class=wide]: Logo",
     '[FIGURE id=f1 class=wide src=a.png alt="The logo" width=640 height=480 mime=image/png] Logo\n\n',
     '[FIGURE id=f1 class=wide src=a.png alt="The logo" width=640 height=480 mime=image/png] Logo\n\n',
     '@fig(src=a.png, alt="The logo", w=640, h=480(id=f1, class=wide)): Logo\n\n'),
    ("@figure[f1, src=a.png]", "[FIGURE id=f1 src=a.png]\n\n", "[FIGURE id=f1 src=a.png]\n\n",
     "@fig(src=a.png(id=f1))\n\n"),
    ("@figure[src=my file.png]", '[FIGURE src="my file.png"]\n\n', '[FIGURE src="my file.png"]\n\n',
     "@fig(src=my file.png)\n\n"),
    ("@figure", '[FIGURE src=""]\n\n', '[FIGURE src=""]\n\n', "@fig(src=)\n\n"),
    ("@video[src=v.mp4, duration=90, poster=p p.png]: Demo",
     '[VIDEO src=v.mp4 duration=90 poster="p p.png"] Demo\n\n',
     '[VIDEO src=v.mp4 duration=90 poster="p p.png"] Demo\n\n',
     '@vid(src=v.mp4, dur=90, poster="p p.png"): Demo\n\n'),
    ("@audio[src=a.mp3]", "[AUDIO src=a.mp3]\n\n", "[AUDIO src=a.mp3]\n\n", "@audio(src=a.mp3)\n\n"),
    ("> a\n>\n> b", "[QUOTE]\na\n\nb\n\n[/QUOTE]\n\n", "[QUOTE]\na\n\nb\n\n[/QUOTE]\n\n",
     "> a\n\n> b\n\n"),
    ("> - a\n> ```\n> x\n> ```", "[QUOTE]\n- a\n\n[CODE]\nx\n[/CODE]\n\n[/QUOTE]\n\n",
     "[QUOTE]\n- a\n\n[CODE]\nx\n[/CODE]\n\n[/QUOTE]\n\n", "> - a\n\n> ```\nx\n```\n\n"),
    ("1. a\n3. b", "1. a\n2. b\n\n", "1. a\n2. b\n\n", "1. a\n2. b\n\n"),
    ("- a\n  - b\n  x", "- a\n- b\n\nx\n\n\n", "- a\n- b\n\nx\n\n\n", "- a\n- b\n\nx\n\n\n"),
    ("[docs](u) ![a](s) @ref[intro] *e* **s** `c` ~f~", "docs (u) ![a](s) @intro e s c f\n\n",
     "docs (u) ![a](s) @intro e s c f\n\n", "docs (u) ![a](s) @intro e s c f\n\n"),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("source, long_form, short_form, terse", BLOCKS)
def test_blocks(mode, source, long_form, short_form, terse):
    body = {"lml": long_form, "lml-compact": long_form, "lml-conservative": short_form,
            "lml-moderate": short_form, "lml-aggressive": terse}[mode]
    assert brightloom.compile(source, mode) == frame(mode, body)


@pytest.mark.parametrize("duration, written", [
    ("90", "90"), ("12.5", "12.5"), ("0.1", "0.1"), ("-3", "-3"), ("1e20", "100000000000000000000"),
    ("1e-7", "0.0000001"), ("inf", "inf"), ("-inf", "-inf"), ("nan", "NaN"),
    # Beyond 2**53 the shortest digits are written, padded with zeros, not the
    # exact binary value (1e23 is stored as 99999999999999991611392).
    ("1e23", "1" + "0" * 23), ("1.7976931348623157e308", "17976931348623157" + "0" * 292),
    ("5e-324", "0." + "0" * 323 + "5"), ("-0", "-0"),
])
def test_duration_number_form(duration, written):
    source = f"@audio[src=a.mp3, duration={duration}]"
    assert brightloom.compile(source, "lml") == f"[DOC]\n[AUDIO src=a.mp3 duration={written}]\n\n[/DOC]\n"
    assert brightloom.compile(source, "lml-aggressive") == f"@audio(src=a.mp3, dur={written})\n\n"


def shortest_positional(value):
    """Python's shortest round-trip digits, laid out without exponent or ".0"."""
    written = format(Decimal(repr(value)), "f")
    return written[:-2] if written.endswith(".0") else written


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False))
def test_any_duration_is_written_as_its_shortest_positional_form(duration):
    ir = doc(media("Audio", "a", meta={"duration": duration}))
    written = brightloom.render(ir, "lml-aggressive").removeprefix("@audio(src=a, dur=").removesuffix(")\n\n")
    assert written == shortest_positional(duration)
    assert float(written) == duration


SKILL = "@skill[name=n]: S\nIntro.\n@step[order=1]: One\nDo.\n@verify\n@/skill"


@pytest.mark.parametrize("mode, expected", [
    ("lml", "[SKILL name=n] S\nIntro.\n[STEP order=1] One\nDo.\n\n[VERIFY]\n\n[/SKILL]\n\n"),
    ("lml-compact", "[SKILL name=n] S\nIntro.\n[STEP order=1] One\nDo.\n\n[VERIFY]\n\n[/SKILL]\n\n"),
    ("lml-conservative", "[SK name=n] S\nIntro.\n[ST order=1] One\nDo.\n\n[VER]\n\n[/SK]\n\n"),
    ("lml-moderate", "[SK name=n] S\nIntro.\n[ST order=1] One\nDo.\n\n[VER]\n\n[/SK]\n\n"),
    ("lml-aggressive", "@skill(name=n): S Intro.\n@step(order=1): One Do.\n@verify\n"),
])
def test_skill_with_children(mode, expected):
    assert brightloom.compile(SKILL, mode) == frame(mode, expected)


# A childless Skill keeps its closer in the first three modes; other types never do.
@pytest.mark.parametrize("mode, expected", [
    ("lml", "[SKILL] S\n[/SKILL]\n\n[STEP]\ngo\n\n"),
    ("lml-compact", "[SKILL] S\n[/SKILL]\n\n[STEP]\ngo\n\n"),
    ("lml-conservative", "[SK] S\n[/SK]\n\n[ST]\ngo\n\n"),
    ("lml-moderate", "[SK] S\n\n[ST]\ngo\n\n"),
    ("lml-aggressive", "@skill: S\n@step: go\n"),
])
def test_childless_skill_closers(mode, expected):
    assert brightloom.compile("@skill: S\n@/skill\n@step\ngo", mode) == frame(mode, expected)


@pytest.mark.parametrize("source, expected", [
    ("@step", "@step\n"),
    ("@skill\n@step\n@/skill", "@skill:\n@step\n"),
    ("@skill\nIntro.\n@step\nDo.\n@/skill", "@skill:\nIntro.\n@step: Do.\n"),
    ("@skill[a=1, b=2]: T", "@skill(a=1, b=2): T\n"),
    ("@output_contract[r1]: T\nc", "@output(id=r1): T c\n"),
    ("@precondition\nc", "@pre: c\n"),
    ("@red_flag\nc", "@redflag: c\n"),
])
def test_terse_skill_lines(source, expected):
    assert brightloom.compile(source, "lml-aggressive") == expected


SKILL_TAGS = [
    ("skill", "SKILL", "SK", "@skill"), ("step", "STEP", "ST", "@step"),
    ("verify", "VERIFY", "VER", "@verify"), ("precondition", "PRECONDITION", "PRE", "@pre"),
    ("output_contract", "OUTPUT_CONTRACT", "OC", "@output"),
    ("decision", "DECISION", "DEC", "@decision"), ("tool", "TOOL", "TL", "@tool"),
    ("fallback", "FALLBACK", "FB", "@fallback"), ("red_flag", "RED_FLAG", "RF", "@redflag"),
    ("example", "EXAMPLE", "EX", "@example"), ("scenario", "SCENARIO", "SCN", "@scenario"),
    ("artifact_skill", "ARTIFACT_SKILL", "ART", "@artifact_skill"),
    ("input_schema", "INPUT_SCHEMA", "INP", "@input_schema"),
    ("template", "TEMPLATE", "TPL", "@template"), ("binding", "BINDING", "BND", "@binding"),
    ("generate", "GENERATE", "GEN", "@generate"), ("export", "EXPORT", "EXP", "@export"),
]


@pytest.mark.parametrize("name, long_tag, short_tag, word", SKILL_TAGS)
def test_skill_tags(name, long_tag, short_tag, word):
    source = f"@{name}: T\nc"
    closer = "[/{}]\n" if name == "skill" else ""
    assert brightloom.compile(source, "lml") == frame(
        "lml", f"[{long_tag}] T\nc\n{closer.format(long_tag)}\n")
    assert brightloom.compile(source, "lml-conservative") == frame(
        "lml-conservative", f"[{short_tag}] T\nc\n{closer.format(short_tag)}\n")
    assert brightloom.compile(source, "lml-aggressive") == f"{word}: T c\n"


SEMANTIC_TAGS = [
    ("claim", "CLAIM", "CL"), ("evidence", "EVIDENCE", "EV"), ("definition", "DEFINITION", "DEF"),
    ("theorem", "THEOREM", "THM"), ("assumption", "ASSUMPTION", "ASM"), ("result", "RESULT", "RES"),
    ("conclusion", "CONCLUSION", "CON"), ("requirement", "REQUIREMENT", "REQ"),
    ("recommendation", "RECOMMENDATION", "REC"),
]


@pytest.mark.parametrize("name, long_tag, short_tag", SEMANTIC_TAGS)
def test_semantic_tags(name, long_tag, short_tag):
    assert brightloom.compile(f"@{name}\nc", "lml") == frame("lml", f"[{long_tag}]\nc\n\n")
    assert brightloom.compile(f"@{name}\nc", "lml-moderate") == frame("lml-moderate", f"[{short_tag}]\nc\n\n")
    assert brightloom.compile(f"@{name}\nc", "lml-aggressive") == f"@{name}: c\n\n"


@pytest.mark.parametrize("kind, long_tag, short_tag", [
    ("note", "NOTE", "N"), ("warning", "WARNING", "W"), ("info", "INFO", "I"), ("tip", "TIP", "T"),
])
def test_callout_tags(kind, long_tag, short_tag):
    source = f"@callout[type={kind}]\nc"
    assert brightloom.compile(source, "lml-compact") == frame("lml-compact", f"[{long_tag}] c\n\n")
    assert brightloom.compile(source, "lml-conservative") == frame("lml-conservative", f"[{short_tag}] c\n\n")
    assert brightloom.compile(source, "lml-aggressive") == f"> [{long_tag}] c\n\n"


EXAMPLES = "@example: E\nx\n@skill: S\n@example\ny\n@/skill\nafter"


@pytest.mark.parametrize("mode, expected", [
    # the skill keeps its closer: it still has a child, though nothing of it is written
    ("lml-compact", "[SKILL] S\n[/SKILL]\n\nafter\n\n"),
    ("lml", "[EXAMPLE] E\nx\n\n[SKILL] S\n[EXAMPLE]\ny\n\n[/SKILL]\n\nafter\n\n"),
    ("lml-conservative", "[EX] E\nx\n\n[SK] S\n[EX]\ny\n\n[/SK]\n\nafter\n\n"),
    ("lml-moderate", "[EX] E\nx\n\n[SK] S\n[EX]\ny\n\n[/SK]\n\nafter\n\n"),
    ("lml-aggressive", "@example: E x\n@skill: S\n@example: y\nafter\n\n"),
])
def test_example_blocks_only_left_out_in_compact_mode(mode, expected):
    assert brightloom.compile(EXAMPLES, mode) == frame(mode, expected)


def test_compact_drops_examples_nested_in_json_ir():
    tree = doc(section("A", [skill("Example", "e", children=[para("deep")]),
                             lst(False, item("i", skill("Example", "x")))]))
    assert brightloom.render(tree, "lml-compact") == "[DOC]\n[SECTION] A\n- i\n\n[/SECTION]\n[/DOC]\n"
    assert "deep" in brightloom.render(tree, "lml")


@pytest.mark.parametrize("tree, expected", [
    (doc(section("A", [section("B", [section("C")])])), "# A\n## B\n### C\n"),
    (doc(lst(False, item("i", section("S", [para("x")])))), "- i\n## S\nx\n\n\n"),
    (doc(quote(section("Q", [para("x")]), para("p"))), "> ## Q\nx\n\n> p\n\n"),
    (doc(quote(quote(para("a")))), "> > a\n\n"),
    (doc(lst(True)), "\n"),
    (doc(media("Figure", "a.png", meta={"alt": "", "poster": "x]"}, id="f")),
     '@fig(src=a.png, alt="", poster="x]"(id=f))\n\n'),
    (doc(para([{"type": "Text", "text": "a"}, {"type": "SoftBreak"}, {"type": "Text", "text": "b"},
               {"type": "HardBreak"}, {"type": "Text", "text": "c"}])), "a b\nc\n\n"),
], ids=["section-depth", "section-in-item", "quote-children", "nested-quote", "empty-list",
        "media-quoting", "breaks"])
def test_terse_documents_from_json_ir(tree, expected):
    assert brightloom.render(tree, "lml-aggressive") == expected


def test_bracket_media_meta_from_json_ir():
    tree = doc(media("Video", "v.mp4", caption="c", id="v1", k="two words",
                     meta={"alt": "", "width": 1, "height": 2, "duration": 90.0,
                           "mime": "video/mp4", "poster": 'p"q'}))
    assert brightloom.render(tree, "lml") == (
        '[DOC]\n[VIDEO id=v1 k="two words" src=v.mp4 alt="" width=1 height=2 duration=90 '
        'mime=video/mp4 poster="p"q"] c\n\n[/DOC]\n')


WEK_LINES = st.sampled_from([
    "", "text *em* **strong** `code`", "- item", "  - nested", "1. one", "> quoted", ">",
    "```py", "```", "---", "#title: T", "@section: S", "@claim: c", "@callout[type=tip]",
    "@table: t", "| a | b |", "|---|", "@figure[f, src=a.png, alt=x y, width=3]: cap",
    "@video[src=v.mp4, duration=2.5]", "@skill[name=n]: K", "@step[order=2]", "@verify",
    "@scenario", "@/scenario", "@/skill", "[l](u) ![i](s) @ref[r] ~f~", "@output_contract",
])


@settings(max_examples=200, deadline=None)
@given(st.lists(WEK_LINES, max_size=25))
def test_any_document_renders_in_every_mode(lines):
    source = "\n".join(lines)
    check_frames({mode: brightloom.compile(source, mode) for mode in MODES})


def check_frames(out):
    """The frame every mode puts around a document without example blocks."""
    assert out["lml"].startswith("[DOC") and out["lml"].endswith("[/DOC]\n")
    assert out["lml-conservative"].startswith(LEGEND + "[DOC") and out["lml-conservative"].endswith("[/DOC]\n")
    assert out["lml-moderate"].startswith(LEGEND)
    assert not out["lml-aggressive"].startswith(("[DOC", "# Tags:"))
    # without example blocks the compact mode is the standard one
    assert out["lml-compact"] == out["lml"]


@settings(max_examples=100, deadline=None)
@given(documents())
def test_any_json_ir_document_renders_in_every_mode(ir):
    out = {mode: brightloom.render(ir, mode) for mode in MODES}
    if '"Example"' in ir:
        assert out["lml"].startswith("[DOC") and out["lml"].endswith("[/DOC]\n")
    else:
        check_frames(out)


FIXTURES = Path(__file__).resolve().parent / "fixtures" / "render"


@pytest.mark.parametrize("mode", MODES)
def test_golden_document(mode):
    source = (FIXTURES / "every_construct.wek").read_text(encoding="utf-8")
    expected = (FIXTURES / f"every_construct.{mode}").read_text(encoding="utf-8")
    assert brightloom.compile(source, mode) == expected


def code_blocks(blocks):
    for b in blocks:
        kind = b["kind"]
        if kind["type"] == "CodeBlock":
            yield kind["code"]
        for key in ("children", "content"):
            if isinstance(kind.get(key), list) and kind[key] and "kind" in kind[key][0]:
                yield from code_blocks(kind[key])
        for it in kind.get("items", []):
            yield from code_blocks(it["children"])


def test_corpus_skills_keep_their_code_verbatim(corpus_dir):
    for path in sorted((corpus_dir / "skills").glob("*.SKILL.md")):
        block = json.loads(brightloom.import_skill_md(path.read_text(encoding="utf-8")))
        ir = json.dumps({"metadata": {}, "blocks": [block]})
        out = {mode: brightloom.render(ir, mode) for mode in MODES}
        assert out["lml"].startswith("[DOC]\n[SKILL") and out["lml"].endswith("[/SKILL]\n\n[/DOC]\n")
        assert out["lml-aggressive"].startswith("@skill(")
        for code in code_blocks([block]):
            for mode in MODES:
                assert code in out[mode], (path.name, mode)


def test_commonmark_examples_render_in_every_mode(corpus_dir):
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text(encoding="utf-8"))
    for example in examples:
        ir = brightloom.import_markdown(example["markdown"])
        check_frames({mode: brightloom.render(ir, mode) for mode in MODES})
