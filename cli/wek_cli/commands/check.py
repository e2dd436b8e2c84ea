"""What wek lint and wek scan share: running the checks over the inputs,
the exit threshold, and the report in text, JSON or SARIF."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable
from typing import Any

import brightloom

from wek_cli import locations
from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.printers import json as json_printer
from wek_cli.printers import sarif, text
from wek_cli.runner import Outcome, emit
from wek_cli.session import outcomes, start
from wek_cli.vocabulary import FAILED, OK, WEK_FILES, at_or_above

Records = list[dict[str, Any]]


def lines_for(source: str, records: Records, again: Callable[[str], Records] | None) -> list[int | None]:
    if all(record.get("passed", False) for record in records):
        return [None] * len(records)
    return locations.record_lines(source, brightloom.parse(source), records, again)


def run_checks(args: argparse.Namespace, task: Callable[[Input, str], Outcome], order: tuple[str, ...],
               render: Callable[[str, Records, list[int | None]], list[str]]) -> int:
    command = args.command
    current = start(args, WEK_FILES)
    threshold = None if args.fail_on == "never" else args.fail_on.capitalize()
    gathered: list[tuple[str, bool, Records, list[int | None]]] = []
    counts: dict[str, int] = {}
    failing = 0
    for item, outcome in outcomes(args, current, Guarded(task), f"wek {command}"):
        if outcome.status != OK:
            continue
        records, lines = outcome.data
        problems = [r for r in records if not r.get("passed", False)]
        for record in problems:
            counts[record["severity"]] = counts.get(record["severity"], 0) + 1
            if threshold and at_or_above(record["severity"], threshold, order):
                failing += 1
        gathered.append((outcome.name, not item.is_stdin, records, lines))
        if args.format == "text":
            for line in render(outcome.name, records, lines):
                emit(sys.stdout, line + "\n")
    if args.format == "json":
        single = len(current.inputs) == 1
        emit(sys.stdout, json_printer.report(single, [(name, records) for name, _, records, _ in gathered]) + "\n")
    elif args.format == "sarif":
        log = sarif.sarif_log(command, gathered)
        emit(sys.stdout, json.dumps(log, indent=2, ensure_ascii=False) + "\n")
    else:
        emit(sys.stderr, text.summary(command, len(gathered), counts, order) + "\n")
    if failing:
        current.note(FAILED)
    return current.status
