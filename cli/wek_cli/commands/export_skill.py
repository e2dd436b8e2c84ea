"""wek export-skill: the first @skill of WEK source as SKILL.md."""

from __future__ import annotations

import argparse

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.vocabulary import WEK_FILES


def export_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.export_skill_md(text))


def run(args: argparse.Namespace) -> int:
    return transform(args, WEK_FILES, Guarded(export_task), ".SKILL.md")
