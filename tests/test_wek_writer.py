"""WEK source written back from JSON IR (`wek import --to wek`): whatever the
parser reads, the writer spells so that the parser reads it again."""

from __future__ import annotations

import json
import sys
from pathlib import Path

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import brightloom

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cli"))
from wek_cli.wek_writer import document_to_wek, same_content  # noqa: E402

# Lines that start every kind of block and inline construct, including the
# ones that need escaping when they turn up as text.
LINES = st.sampled_from([
    "@skill[name=x]: T", "@step: S", "@verify: V", "@/skill", "@scenario", "@/scenario", "@claim[c1]: C",
    "@evidence[refs=c1]: E", "@section: Sec", "@callout[type=tip]", "@table: Cap", "| a | b |", "|---|---|",
    "---", "- item", "  - sub", "-", "1. one", "> quote", ">", "```py", "```", "", "#title: T", "#k: v",
    "@figure[src=a.png, alt=A]: Cap", "@code[lang=sh]", "echo 1", "@unknown: x", "@ref[r] first",
    "text *em* **st** `code` [l](u) ![i](s) @ref[r] ~f~", "a\\*b", "plain words", "  indented", "* star",
    "`", "[", "~", "x ]",
])
SOURCES = st.lists(LINES, max_size=14).map(lambda lines: "\n".join(lines) + "\n")


@settings(max_examples=400, deadline=None, suppress_health_check=list(HealthCheck))
@given(SOURCES)
def test_parse_write_parse_gives_the_same_blocks(source: str) -> None:
    try:
        first = json.loads(brightloom.parse(source))
    except ValueError:
        return  # version-1 source
    written = document_to_wek(first)
    again = json.loads(brightloom.parse(written))
    assert same_content(first["blocks"], again["blocks"]), written
    assert {k: v for k, v in again["metadata"].items() if k != "title"} == {
        k: v for k, v in first["metadata"].items() if k != "title"}


def test_an_imported_skill_takes_its_title_as_the_document_title() -> None:
    block = json.loads(brightloom.import_skill_md("---\nname: x\n---\n\n# Do X\n\n## Steps\n\n1. One\n"))
    written = document_to_wek({"metadata": {}, "blocks": [block]})
    assert written.startswith("#title: Do X\n\n@skill[name=x]: Do X\n")
