"""wek export-skill: the first @skill of WEK source (or of an imported
SKILL.md) as SKILL.md: the library's exact export, or with --agent-skills a
file the Agent Skills format accepts, written to DIR/<name>/SKILL.md by -d."""

from __future__ import annotations

import argparse
import json
from typing import Any

import brightloom

from wek_cli.agent_skills import export_agent_skill
from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.skill_checks import skills_module
from wek_cli.sources import AsWek, wek_text
from wek_cli.vocabulary import DOCUMENT_FILES, SKILL, SKILL_FILE


def export_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.export_skill_md(text))


def agent_skill_task(item: Input, text: str) -> Outcome:
    exported = export_agent_skill(wek_text(item, text), yaml_front_matter(item, text))
    notes = [f"{item.name}: note: {note}" for note in exported.notes]
    return Outcome(item.name, output=exported.text, errors=notes, target=f"{exported.name}/{SKILL_FILE}")


def yaml_front_matter(item: Input, text: str) -> list[dict[str, Any]] | None:
    """The front matter of a SKILL.md read as YAML by the skill reader, when it is valid."""
    if item.kind != SKILL:
        return None
    read = json.loads(skills_module().read_skill(text, item.name))
    entries: list[dict[str, Any]] = read["front_matter"]
    return entries if read["front_matter_valid"] else None


def run(args: argparse.Namespace) -> int:
    task = Guarded(agent_skill_task) if args.agent_skills else Guarded(AsWek(export_task))
    return transform(args, DOCUMENT_FILES, task, ".SKILL.md")
