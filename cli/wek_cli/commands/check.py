"""What wek lint and wek scan share: running the checks over the inputs
(WEK source through the brightloom module, SKILL.md files through the skill
reader), the exit threshold, and the report in text, JSON or SARIF."""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Callable
from pathlib import Path

import brightloom

from wek_cli import baseline, config, locations
from wek_cli.catalogue import catalogue
from wek_cli.failures import Guarded, UsageError
from wek_cli.files import write_output
from wek_cli.findings import Refiner, check_selectors, is_new
from wek_cli.inputs import Input
from wek_cli.printers import github, json_report, sarif, statistics, text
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

    def __init__(self, command: str, check_wek: Callable[[Input, str], Records], rules: str = "core",
                 refiner: Refiner | None = None) -> None:
        self.command = command
        self.check_wek = check_wek
        self.rules = rules  # which rules a scan of a SKILL.md runs
        self.refiner = refiner  # suppressions, selection and fingerprints, done where the text is at hand

    def __call__(self, item: Input, source: str) -> Outcome:
        notes: list[str] = []
        if item.kind == SKILL:
            records, notes = skill_records(self.command, item, source, self.rules)
        else:
            records = self.check_wek(item, source)
        if self.refiner is not None:
            records = self.refiner.refine(item, records, source)
        return Outcome(item.name, data=records, errors=notes)


def checked_paths(settings: config.Settings) -> list[str]:
    """The paths to check: the command line's, else the configuration's (relative to its folder)."""
    if settings.sources.get("paths") == "command line":
        return settings.paths
    return [os.path.relpath(settings.root / path) for path in settings.paths]


def without_marks(record: Record) -> Record:
    """A record as the JSON report shows it: the module's record and its place."""
    return {key: value for key, value in record.items() if key not in ("fingerprint", "baseline")}


class Report:
    """Where the report goes: standard output, or the --output-file."""

    def __init__(self, output_file: str | None) -> None:
        self.output_file = output_file
        self.parts: list[str] = []

    def write(self, text: str) -> None:
        if self.output_file:
            self.parts.append(text)
        else:
            emit(sys.stdout, text)

    def close(self) -> None:
        if self.output_file:
            Path(self.output_file).parent.mkdir(parents=True, exist_ok=True)
            write_output(self.output_file, "".join(self.parts).encode("utf-8"))


def run_checks(args: argparse.Namespace, check_wek: Callable[[Input, str], Records], order: tuple[str, ...]) -> int:
    command = args.command
    settings = config.settings_for(command, args)
    if args.show_settings:
        emit(sys.stdout, "\n".join(config.describe(settings)) + "\n")
        return OK
    args.paths = checked_paths(settings)
    if not args.paths:
        raise UsageError(f"wek {command}: name the files or folders to check, or set paths in [tool.wek] "
                         "of pyproject.toml or in .wek.toml")
    rules = catalogue(command, settings.rules)
    check_selectors(settings)
    refiner = Refiner(settings, rules, baseline.load(args.baseline) if args.baseline else None)
    current = start(args, DOCUMENT_FILES)
    current.inputs = [item for item in current.inputs if item.is_stdin or not settings.excluded(str(item.path))]
    threshold = None if settings.fail_on == "never" else settings.fail_on.capitalize()
    gathered: list[tuple[str, bool, Records]] = []
    counts: dict[str, int] = {}
    failing = 0
    report = Report(args.output_file)
    task = Guarded(CheckTask(command, check_wek, settings.rules, refiner))
    for item, outcome in outcomes(args, current, task, f"wek {command}"):
        if outcome.status != OK:
            continue
        records: Records = outcome.data
        gathered.append((outcome.name, not item.is_stdin, records))
        shown = [record for record in records if is_new(record)]
        for record in filter(is_problem, shown):
            counts[record["severity"]] = counts.get(record["severity"], 0) + 1
            if threshold and at_or_above(record["severity"], threshold, order):
                failing += 1
        if not args.statistics:
            if args.format == "text":
                for line in text.report_lines(shown):
                    report.write(line + "\n")
            elif args.format == "github":
                for line in github.annotation_lines(command, shown):
                    report.write(line + "\n")
    if args.write_baseline:
        problems = [r for _, _, records in gathered for r in records if is_problem(r)]
        baseline.write(args.write_baseline, command, problems, settings.relative)
        emit(sys.stderr, f"wek {command}: wrote {len(problems)} findings to the baseline {args.write_baseline}\n")
        return current.status
    if args.statistics:
        shown_all = [r for _, _, records in gathered for r in records if is_new(r)]
        for line in statistics.statistics_lines(shown_all):
            report.write(line + "\n")
    elif args.format == "json":
        single = len(current.inputs) == 1
        new_only = [(name, [without_marks(r) for r in records if is_new(r)]) for name, _, records in gathered]
        report.write(json_report.report(single, new_only) + "\n")
    elif args.format == "sarif":
        log = sarif.sarif_log(command, gathered, rules)
        report.write(json.dumps(log, indent=2, ensure_ascii=False) + "\n")
    report.close()
    if not args.quiet and args.format in ("text", "github"):
        emit(sys.stderr, text.summary(command, len(gathered), counts, order) + "\n")
    if failing:
        current.note(FAILED)
    return current.status
