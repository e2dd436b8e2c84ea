"""Rewriting version-1 source ("@end" closers) into the current syntax."""

import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import brightloom
from brightloom import migrate_syntax

LEGACY = "legacy v1 syntax (@end) is no longer supported"


@pytest.mark.parametrize(
    "source, expected",
    [
        ("", ""),
        ("plain text", "plain text"),
        ("a\nb\n", "a\nb\n"),
        ("\n", "\n"),
        ("\n\n", "\n\n"),
        (
            "@skill[name=x]\n@step: One\nDo it.\n@end\n@end\n",
            "@skill[name=x]\n@step: One\nDo it.\n@/skill\n",
        ),
        ("@skill\n  @scenario\n  @end\n@end", "@skill\n  @scenario\n  @/scenario\n@/skill"),
        ("@artifact_skill: A\n\t@end  \n", "@artifact_skill: A\n\t@/artifact_skill\n"),
        # Nothing open: the line stays and the parser still rejects it.
        ("@end", "@end"),
        ("text\n@end\n", "text\n@end\n"),
        ("@callout[type=tip]\nText\n@end", "@callout[type=tip]\nText\n@end"),
        ("@skill\n@callout[type=tip]\nText\n@end", "@skill\n@callout[type=tip]\nText\n@/skill"),
        # A leaf's "@end" vanishes with its line feed.
        ("@step\n@end", "@step\n"),
        ("@step\n@end\nafter", "@step\nafter"),
        ("@skill\r\n@end\r\n", "@skill\r\n@/skill\n"),
        ("@step\r\n@end\r\nx\r\n", "@step\r\nx\r\n"),
        # Only the exact names open skill blocks; the name ends at space, ":", "[" or whitespace.
        ("@Skill\n@end", "@Skill\n@end"),
        ("@skills\n@end", "@skills\n@end"),
        ("@skill:x\n@end", "@skill:x\n@/skill"),
        ("@skill\u00a0x\n@end", "@skill\u00a0x\n@/skill"),
        ("  @output_contract[a=b] Out\n@end\n", "  @output_contract[a=b] Out\n"),
        ("@/skill\n@end", "@/skill\n@end"),
        ("@\n@end", "@\n@end"),
        # "@end" lines with more on them are not closers.
        ("@step\n@end x\n", "@step\n@end x\n"),
        ("@step\n@endx\n", "@step\n@endx\n"),
        # Unclosed blocks are left open; fences are not special.
        ("@skill\n@step\n", "@skill\n@step\n"),
        ("@skill\n```\n@end\n```\n", "@skill\n```\n@/skill\n```\n"),
        # Leaves and containers close innermost first.
        (
            "@skill\n@scenario\n@step\n@end\n@verify\n@end\n@end\n@end\n",
            "@skill\n@scenario\n@step\n@verify\n@/scenario\n@/skill\n",
        ),
    ],
)
def test_migrate_syntax(source, expected):
    assert migrate_syntax(source) == expected


def test_binding_and_documentation():
    assert migrate_syntax(source="@step\n@end") == "@step\n"
    assert migrate_syntax.__text_signature__ == "(source)"
    assert migrate_syntax.__doc__ == (
        "Migrate legacy WEK v1 syntax (`@end`) to v2 (`@/name`).\nIdempotent on v2 input."
    )
    with pytest.raises(TypeError):
        migrate_syntax(b"@end")


def test_migrated_source_parses():
    source = "@skill[name=x]: X\n@step: One\nDo it.\n@end\n@end\n"
    with pytest.raises(ValueError, match=re.escape(LEGACY)):
        brightloom.parse(source)
    brightloom.parse(migrate_syntax(source))


def test_not_idempotent_on_unmatched_end_lines():
    once = migrate_syntax("@skill\n@end\n@end")
    assert once == "@skill\n@/skill\n@end"
    # The closing line does not close anything when read again.
    assert migrate_syntax(once) == "@skill\n@/skill\n@/skill"


LINE = st.sampled_from(
    ["text", "", "  ", "@claim: x", "@ref[a]", "@/skill", "@", "@skill", "@step: s",
     "  @scenario", "@endx", "@end x", "é\r", "\t@verify", "```"])


@settings(max_examples=300)
@given(st.lists(LINE, max_size=12), st.sampled_from(["", "\n", "\r\n"]))
def test_text_without_end_lines_is_unchanged(lines, ending):
    source = "\n".join(lines) + ending
    assert migrate_syntax(source) == source


SKILLS = ["skill", "scenario", "artifact_skill", "step", "verify", "tool", "red_flag", "example"]
CONTAINERS = {"skill", "scenario", "artifact_skill"}


@st.composite
def v1_source(draw, depth=0):
    """Version-1 text: every skill directive is closed by its own "@end"."""
    lines = []
    for _ in range(draw(st.integers(0, 3))):
        choice = draw(st.sampled_from(["text", "blank", "directive", "block"]))
        if choice == "text":
            lines.append(draw(st.sampled_from(["Do it.", "  indented", "@claim: c", "é\r"])))
        elif choice == "blank":
            lines.append("")
        elif choice == "directive":
            lines.append(draw(st.sampled_from(["@callout[type=tip]", "@section: S", "@ref[x]"])))
        else:
            name = draw(st.sampled_from(SKILLS))
            indent = draw(st.sampled_from(["", "  ", "\t"]))
            lines.append(f"{indent}@{name}{draw(st.sampled_from(['', ': Title', '[id=a]']))}")
            if name in CONTAINERS and depth < 3:
                lines.extend(draw(v1_source(depth + 1)))
            elif name not in CONTAINERS:
                lines.extend(draw(st.lists(st.sampled_from(["body", "  more"]), max_size=2)))
            lines.append(indent + "@end" + draw(st.sampled_from(["", " ", "\r"])))
    return lines


@settings(max_examples=300)
@given(v1_source(), st.booleans())
def test_v1_source_migrates_once_and_for_all(lines, final_line_feed):
    source = "\n".join(lines) + ("\n" if final_line_feed and lines else "")
    once = migrate_syntax(source)
    assert migrate_syntax(once) == once
    assert all(line.strip() != "@end" for line in once.split("\n"))
    brightloom.parse(once)
