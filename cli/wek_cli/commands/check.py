"""What wek lint and wek scan share: running the checks over the inputs
(WEK source through the brightloom module, SKILL.md files through the skill
reader), the exit threshold, and the report in text, JSON or SARIF."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable

import brightloom

from wek_cli import locations
from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.printers import json as json_printer
from wek_cli.printers import sarif, text
from wek_cli.records import Record, is_problem, located
from wek_cli.runner import Outcome, emit
from wek_cli.session import outcomes, start
from wek_cli.skill_checks import skill_records
from wek_cli.vocabulary import DOCUMENT_FILES, FAILED, OK, SKILL, at_or_above

Records = list[Record]


def wek_records(item: Input, source: str, records: Records,
                again: Callable[[str], Records] | None) -> Records:
    """The module's records of WEK source, each with the line of its block."""
    if all(not is_problem(record) for record in records):
        lines: list[int | None] = [None] * len(records)
    else:
        lines = locations.record_lines(source, brightloom.parse(source), records, again)
    return [located(record, item.name, line) for record, line in zip(records, lines)]


class CheckTask:
    """One input checked: WEK source by `check_wek`, a SKILL.md by the skill reader.

    A class rather than a closure, so that worker processes can receive it.
    """

    def __init__(self, command: str, check_wek: Callable[[Input, str], Records]) -> None:
        self.command = command
        self.check_wek = check_wek

    def __call__(self, item: Input, source: str) -> Outcome:
        if item.kind == SKILL:
            return Outcome(item.name, data=skill_records(self.command, item, source))
        return Outcome(item.name, data=self.check_wek(item, source))


def run_checks(args: argparse.Namespace, check_wek: Callable[[Input, str], Records], order: tuple[str, ...]) -> int:
    command = args.command
    current = start(args, DOCUMENT_FILES)
    threshold = None if args.fail_on == "never" else args.fail_on.capitalize()
    gathered: list[tuple[str, bool, Records]] = []
    counts: dict[str, int] = {}
    failing = 0
    task = Guarded(CheckTask(command, check_wek))
    for item, outcome in outcomes(args, current, task, f"wek {command}"):
        if outcome.status != OK:
            continue
        records: Records = outcome.data
        for record in filter(is_problem, records):
            counts[record["severity"]] = counts.get(record["severity"], 0) + 1
            if threshold and at_or_above(record["severity"], threshold, order):
                failing += 1
        gathered.append((outcome.name, not item.is_stdin, records))
        if args.format == "text":
            for line in text.report_lines(records):
                emit(sys.stdout, line + "\n")
    if args.format == "json":
        single = len(current.inputs) == 1
        emit(sys.stdout, json_printer.report(single, [(name, records) for name, _, records in gathered]) + "\n")
    elif args.format == "sarif":
        log = sarif.sarif_log(command, gathered)
        emit(sys.stdout, json.dumps(log, indent=2, ensure_ascii=False) + "\n")
    else:
        emit(sys.stderr, text.summary(command, len(gathered), counts, order) + "\n")
    if failing:
        current.note(FAILED)
    return current.status
