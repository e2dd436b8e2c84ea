"""wek lint: the structural checks, and for a SKILL.md the Agent Skills conformance rules."""

from __future__ import annotations

import argparse
import json

import brightloom

from wek_cli.commands.check import Records, run_checks, wek_records
from wek_cli.inputs import Input
from wek_cli.vocabulary import LINT_SEVERITIES


def lint_wek(item: Input, source: str) -> Records:
    return wek_records(item, source, json.loads(brightloom.lint(source)), None)


def run(args: argparse.Namespace) -> int:
    return run_checks(args, lint_wek, LINT_SEVERITIES)
