"""wek export-skill: the first @skill of WEK source (or of an imported
SKILL.md) as SKILL.md: the library's exact export, or with --agent-skills a
file the Agent Skills format accepts, written to DIR/<name>/SKILL.md by -d."""

from __future__ import annotations

import argparse

import brightloom

from wek_cli.agent_skills import export_agent_skill
from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.sources import AsWek
from wek_cli.vocabulary import DOCUMENT_FILES, SKILL_FILE


def export_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.export_skill_md(text))


def agent_skill_task(item: Input, text: str) -> Outcome:
    exported = export_agent_skill(text)
    notes = [f"{item.name}: note: {note}" for note in exported.notes]
    return Outcome(item.name, output=exported.text, errors=notes, target=f"{exported.name}/{SKILL_FILE}")


def run(args: argparse.Namespace) -> int:
    task = agent_skill_task if args.agent_skills else export_task
    return transform(args, DOCUMENT_FILES, Guarded(AsWek(task)), ".SKILL.md")
