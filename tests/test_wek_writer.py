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
from conftest import parse_or_legacy  # noqa: E402
from wek_cli.wek_writer import document_to_wek  # noqa: E402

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


def canonical(value: object) -> object:
    """The tree without spans, which move when the text is spelled anew, and
    with neighbouring Text inlines joined (an escape splits them); every
    character of the text and every attribute must stay as it was."""
    if isinstance(value, dict):
        return {key: canonical(item) for key, item in value.items() if key != "span"}
    if isinstance(value, list):
        joined: list[object] = []
        for item in map(canonical, value):
            if is_text(item) and joined and is_text(joined[-1]):
                joined[-1] = {"type": "Text", "text": joined[-1]["text"] + item["text"]}  # type: ignore[index]
            else:
                joined.append(item)
        return joined
    return value


def is_text(value: object) -> bool:
    return isinstance(value, dict) and value.get("type") == "Text"


@settings(max_examples=400, deadline=None, suppress_health_check=list(HealthCheck))
@given(SOURCES)
def test_parse_write_parse_gives_the_same_blocks(source: str) -> None:
    ir = parse_or_legacy(brightloom.parse, source)
    if ir is None:
        return
    first = json.loads(ir)
    written = document_to_wek(first)
    again = json.loads(brightloom.parse(written))
    assert canonical(first["blocks"]) == canonical(again["blocks"]), written
    assert {k: v for k, v in again["metadata"].items() if k != "title"} == {
        k: v for k, v in first["metadata"].items() if k != "title"}


def test_an_imported_skill_takes_its_title_as_the_document_title() -> None:
    block = json.loads(brightloom.import_skill_md("---\nname: x\n---\n\n# Do X\n\n## Steps\n\n1. One\n"))
    written = document_to_wek({"metadata": {}, "blocks": [block]})
    assert written.startswith("#title: Do X\n\n@skill[name=x]: Do X\n")


def test_every_skill_kind_is_spelled_as_the_parser_reads_it() -> None:
    """The writer's vocabulary comes from the extension's table: each kind's
    directive parses to that kind, and a container holds a nested step until
    its closing line."""
    from _brightloom_vocabulary import SKILL_KINDS

    assert len({model for model, _, _ in SKILL_KINDS}) == len(SKILL_KINDS) == 17
    for model, directive, container in SKILL_KINDS:
        source = f"@{directive}: T\n@step: S\n" + (f"@/{directive}\n" if container else "")
        document = json.loads(brightloom.parse(source))
        blocks = document["blocks"]
        assert blocks[0]["kind"]["skill_type"] == model
        nested = blocks[0]["kind"]["children"]
        assert (len(blocks), len(nested)) == ((1, 1) if container else (2, 0)), directive
        again = json.loads(brightloom.parse(document_to_wek(document)))
        assert canonical(again["blocks"]) == canonical(blocks), directive
