"""SKILL.md import into one WEK skill block."""

import json

import pytest
from conftest import find_corpus
from hypothesis import given, settings, strategies as st

import brightloom

SPAN = {"start": 0, "end": 0}


def text(value):
    return [{"type": "Text", "text": value}]


def skill_block(skill_type, pairs=None, title=None, content=None, children=()):
    return {
        "kind": {
            "type": "SkillBlock",
            "skill_type": skill_type,
            "attrs": {"id": None, "pairs": dict(sorted((pairs or {}).items()))},
            "title": None if title is None else text(title),
            "content": [] if content is None else text(content),
            "children": list(children),
        },
        "span": SPAN,
    }


def section(title, content=None):
    children = [] if content is None else [
        {"kind": {"type": "Paragraph", "content": text(content)}, "span": SPAN}
    ]
    return {
        "kind": {
            "type": "Section",
            "attrs": {"id": None, "pairs": {}},
            "title": text(title),
            "children": children,
        },
        "span": SPAN,
    }


def step(order, content):
    return skill_block("Step", {"order": str(order)}, content=content)


def pretty(value) -> str:
    return json.dumps(value, indent=2, ensure_ascii=False)


def imported(source: str) -> dict:
    return json.loads(brightloom.import_skill_md(source))


WORKED = """---
name: deploy
description: Ship the service
---
# Deploy
Use this to deploy.
## Prerequisites
- tests pass
- on main
## Steps
1. Build the image
2. Push it
## Notes
Be careful.
"""


def test_worked_example_byte_for_byte():
    expected = skill_block(
        "Skill",
        {"name": "deploy", "description": "Ship the service"},
        title="Deploy",
        content="Use this to deploy.",
        children=[
            skill_block("Precondition", title="Prerequisites", content="tests pass\non main"),
            step(1, "Build the image"),
            step(2, "Push it"),
            section("Notes", "Be careful."),
        ],
    )
    assert brightloom.import_skill_md(WORKED) == pretty(expected)


def test_empty_text():
    assert brightloom.import_skill_md("") == pretty(skill_block("Skill", {"name": "Untitled Skill"}))


def test_crlf_line_endings_read_like_line_feeds():
    assert brightloom.import_skill_md(WORKED.replace("\n", "\r\n")) == brightloom.import_skill_md(WORKED)


@pytest.mark.parametrize(
    "source, pairs, title",
    [
        ("Just text.", {"name": "Untitled Skill"}, None),
        ("# Foo\nText", {"name": "Foo"}, "Foo"),
        ("---\nname:\n---\n# Foo", {"name": ""}, "Foo"),
        ("---\nname: a: b\n---\n", {"name": "a: b"}, None),
        ("---\nname: 'quoted'\n---\n", {"name": "'quoted'"}, None),
        ("---\nname: a\nname: b\n---\n", {"name": "b"}, None),
        ("---\n version : 2 \nno colon here\n\n: empty key\n---\n",
         {"name": "Untitled Skill", "version": "2", "": "empty key"}, None),
        ("\n  ---\nzeta: 1\nalpha: 2\n---\n# T", {"name": "T", "alpha": "2", "zeta": "1"}, "T"),
        ("---\r\nname: x\r\n---\r\n", {"name": "x"}, None),
        ("---\n---\n# T", {"name": "T"}, "T"),
    ],
    ids=[
        "no-front-matter-no-title", "title-only", "empty-name-wins", "first-colon",
        "quotes-kept", "later-key-wins", "odd-lines", "leading-space-and-key-order", "crlf",
        "empty-front-matter",
    ],
)
def test_names_and_front_matter(source, pairs, title):
    block = imported(source)["kind"]
    assert block["attrs"] == {"id": None, "pairs": dict(sorted(pairs.items()))}
    assert block["title"] == (None if title is None else text(title))


def test_unclosed_front_matter_is_body_text():
    block = imported("---\nname: x\n# Title\nLead")["kind"]
    assert block["attrs"]["pairs"] == {"name": "Title"}
    assert block["content"] == text("---\nname: x\nLead")


@pytest.mark.parametrize(
    "heading, skill_type",
    [
        ("Steps", "Step"), ("PROCEDURE", "Step"), ("Checklist", "Step"), ("Instructions", "Step"),
        ("Verify", "Verify"), ("Testing", "Verify"), ("Verification", "Verify"),
        ("Requirements", "Precondition"), ("Prerequisites", "Precondition"),
        ("Preconditions", "Precondition"), ("Usage", "Example"), ("Examples", "Example"),
        ("Tools", "Tool"), ("Commands", "Tool"), ("Output", "OutputContract"),
        ("Expected Output", "OutputContract"), ("Fallback", "Fallback"), ("Recovery", "Fallback"),
        ("Red Flags ", "RedFlag"), ("anti-patterns", "RedFlag"), ("Common Mistakes", "RedFlag"),
        ("Choose", "Decision"), ("Options", "Decision"), ("Decision", "Decision"),
        ("Step", None), ("Usage examples", None), ("Notes", None), ("Red  Flags", None),
    ],
)
def test_heading_table(heading, skill_type):
    child = imported(f"## {heading}\nBody")["kind"]["children"][0]["kind"]
    if skill_type is None:
        assert child["type"] == "Section"
        assert child["title"] == text(heading.strip())
    elif skill_type == "Step":
        assert child["skill_type"] == "Step"
        assert child["attrs"]["pairs"] == {"order": "1"} and child["title"] is None
    else:
        assert (child["skill_type"], child["title"]) == (skill_type, text(heading.strip()))
        assert child["attrs"]["pairs"] == {}


@pytest.mark.parametrize(
    "content, steps",
    [
        ("3. a\n7. b", [(1, "a"), (2, "b")]),
        ("1.  two spaces\n10. ten\n   2. indented", [(1, " two spaces"), (2, "ten"), (3, "indented")]),
        ("Intro\n1. a\nStep 1. b\n1) c\n.1 d\n1.e\n2. f", [(1, "a"), (2, "f")]),
        ("- a\n- b", [(1, "- a\n- b")]),
        ("", [(1, "")]),
        ("１. wide digit\n٣. arabic digit", [(1, "１. wide digit\n٣. arabic digit")]),
        ("1. first. second", [(1, "first. second")]),
    ],
    ids=["renumbered", "spacing", "non-items", "bullets-only", "empty", "non-ascii-digits", "first-dot-space"],
)
def test_step_sections(content, steps):
    children = imported(f"## Steps\n{content}\n")["kind"]["children"]
    assert children == [step(n, t) for n, t in steps]


@pytest.mark.parametrize(
    "content, expected",
    [
        ("- a\ntext\n* b", "a\nb"),
        ("  - indented\n-no space\n*  two", "indented\n two"),
        ("Plain line\nsecond line", "Plain line\nsecond line"),
        ("", None),
        ("\n\n  \n", None),
    ],
    ids=["bullets", "indented-and-spacing", "text", "empty", "blank"],
)
def test_recognised_section_content(content, expected):
    child = imported(f"## Tools\n{content}\n## Notes")["kind"]["children"][0]
    assert child == skill_block("Tool", title="Tools", content=expected)


def test_unrecognised_sections_keep_their_text():
    children = imported("## Notes\n\n  Line one\n### Sub\n\n## Empty\n")["kind"]["children"]
    assert children == [section("Notes", "Line one\n### Sub"), section("Empty")]


@pytest.mark.parametrize(
    "source, title, content, headings",
    [
        ("# One\n# Two\nText", "One", "# Two\nText", []),
        ("## A\n# Late\n", None, None, ["A"]),
        ("#Title\n##NoSpace\n### Deep\n#\n##", None, "#Title\n##NoSpace\n### Deep\n#\n##", []),
        ("  # Indented\n\t## Tabbed ", "Indented", None, ["Tabbed"]),
        ("```\n## In fence\n```", None, "```", ["In fence"]),
    ],
    ids=["second-title-is-text", "title-after-section", "not-headings", "indented", "fences-ignored"],
)
def test_line_classes(source, title, content, headings):
    block = imported(source)["kind"]
    assert block["title"] == (None if title is None else text(title))
    assert block["content"] == ([] if content is None else text(content))
    assert [c["kind"]["title"][0]["text"] for c in block["children"]] == headings


def test_title_line_inside_a_section_stays_text():
    child = imported("## Notes\n# Not a title\n")["kind"]["children"][0]
    assert child == section("Notes", "# Not a title")


def test_lone_carriage_returns_and_unicode_white_space():
    block = imported("\u3000# Title\u00a0\r\nlead\rmore\n## Tools\u2003\n- a\r\n")["kind"]
    assert block["title"] == text("Title")
    assert block["content"] == text("lead\rmore")
    assert block["children"] == [skill_block("Tool", title="Tools", content="a")]


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.sampled_from("#- *.:1\n\t\u00a0aSsé") | st.characters(codec="utf-8", exclude_characters="\r")))
def test_any_text_imports_and_crlf_reads_the_same(source):
    block = imported(source)
    assert block["kind"]["skill_type"] == "Skill"
    assert "name" in block["kind"]["attrs"]["pairs"]
    assert brightloom.import_skill_md(source.replace("\n", "\r\n")) == brightloom.import_skill_md(source)


def test_keyword_argument_and_type_check():
    assert brightloom.import_skill_md(source="# X") == brightloom.import_skill_md("# X")
    with pytest.raises(TypeError):
        brightloom.import_skill_md(b"# X")


# ---- Real SKILL.md files ------------------------------------------------------


def corpus_files():
    corpus = find_corpus()
    if corpus is None or not (corpus / "skills").is_dir():
        return []
    return sorted(p for p in (corpus / "skills").iterdir() if p.name.endswith("SKILL.md"))


STEP_HEADINGS = {"steps", "procedure", "checklist", "instructions"}


def expected_outline(source: str):
    """Front matter pairs, title and expected child count, read plainly."""
    lines = source.replace("\r\n", "\n").split("\n")
    pairs = {}
    if lines and lines[0].strip() == "---":
        end = lines.index("---", 1)
        for line in lines[1:end]:
            if ":" in line:
                key, _, value = line.partition(":")
                pairs[key.strip()] = value.strip()
        lines = lines[end + 1:]
    title = None
    # One entry per section: its numbered items when it is a steps section, else None.
    sections: list[int | None] = []
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("## "):
            sections.append(0 if stripped[3:].strip().lower() in STEP_HEADINGS else None)
        elif not sections and title is None and stripped.startswith("# "):
            title = stripped[2:].strip()
        elif sections and sections[-1] is not None:
            number, dot, _ = stripped.partition(". ")
            if dot and number.isascii() and number.isdigit():
                sections[-1] += 1
    # A steps section gives one step per item, or one step holding its text.
    children = sum(1 if items is None else max(items, 1) for items in sections)
    return pairs, title, children


HAND_WRITTEN_OUTLINES = [
    pytest.param(WORKED, ({"name": "deploy", "description": "Ship the service"}, "Deploy", 4), id="worked"),
    pytest.param("# Build\n## Steps\n1. a\n   2. b\nStep 3. no\n## Procedure\n- only bullets\n## Notes\nx\n",
                 ({}, "Build", 4), id="two step sections"),
    pytest.param("## Checklist\n10. x\n# Late title\n", ({}, None, 1), id="title after a section"),
]


@pytest.mark.parametrize("source, outline", HAND_WRITTEN_OUTLINES)
def test_outline_reference_on_hand_written_skills(source, outline):
    assert expected_outline(source) == outline
    block = imported(source)["kind"]
    assert len(block["children"]) == outline[2]
    assert block["title"] == (None if outline[1] is None else text(outline[1]))


@pytest.mark.skipif(not corpus_files(), reason="SKILL.md corpus not available")
@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_skill_imports(path):
    source = path.read_text(encoding="utf-8")
    pairs, title, child_count = expected_outline(source)
    block = imported(source)["kind"]
    assert block["skill_type"] == "Skill"
    assert block["attrs"]["pairs"]["name"] == pairs["name"]
    if "description" in pairs:
        assert block["attrs"]["pairs"]["description"] == pairs["description"]
    assert block["title"] == (None if title is None else text(title))
    assert len(block["children"]) == child_count
    assert brightloom.import_skill_md(source.replace("\n", "\r\n")) == brightloom.import_skill_md(source)
