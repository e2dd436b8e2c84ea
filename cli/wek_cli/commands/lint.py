"""wek lint: the structural checks."""

from __future__ import annotations

import argparse
import json

import brightloom

from wek_cli.commands.check import lines_for, run_checks
from wek_cli.inputs import Input
from wek_cli.printers import text
from wek_cli.runner import Outcome
from wek_cli.vocabulary import LINT_SEVERITIES


def lint_task(item: Input, source: str) -> Outcome:
    results = json.loads(brightloom.lint(source))
    return Outcome(item.name, data=(results, lines_for(source, results, None)))


def run(args: argparse.Namespace) -> int:
    return run_checks(args, lint_task, LINT_SEVERITIES, text.lint_text)
