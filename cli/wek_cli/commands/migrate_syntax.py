"""wek migrate-syntax: version-1 WEK files ('@end') rewritten in place."""

from __future__ import annotations

import argparse
import functools
import sys

import brightloom

from wek_cli.failures import Guarded, legacy_line
from wek_cli.files import replace_atomically
from wek_cli.inputs import Input
from wek_cli.runner import Outcome, emit
from wek_cli.session import outcomes, start
from wek_cli.vocabulary import FAILED, INPUT_ERROR, OK, SKILL, WEK_FILES


def migrate_task(check: bool, item: Input, text: str) -> Outcome:
    if item.kind == SKILL:
        return Outcome(item.name, status=INPUT_ERROR, errors=[
            f"{item.name}: a SKILL.md is not WEK source; migrate-syntax rewrites *.wek files only"])
    migrated = brightloom.migrate_syntax(text)
    try:
        brightloom.parse(migrated)
    except ValueError:
        line = legacy_line(migrated)
        return Outcome(item.name, status=INPUT_ERROR, errors=[
            f"{item.name}:{line}: '@end' closes no skill block, so it cannot be converted; "
            "remove the line or add the skill directive it closes; file left unchanged"
        ])
    if migrated == text:
        return Outcome(item.name)
    if check:
        return Outcome(item.name, status=FAILED, output=f"{item.name}: would be rewritten")
    if item.is_stdin:
        return Outcome(item.name, output=migrated)
    assert item.path is not None
    try:
        replace_atomically(item.path, migrated.encode("utf-8"))
    except OSError as error:
        return Outcome(item.name, status=INPUT_ERROR,
                       errors=[f"{item.name}: cannot rewrite: {error.strerror or error}; file left unchanged"])
    return Outcome(item.name, output=f"{item.name}: rewritten")


def run(args: argparse.Namespace) -> int:
    current = start(args, WEK_FILES)
    task = Guarded(functools.partial(migrate_task, args.check))
    changed = 0
    for item, outcome in outcomes(args, current, task, "wek migrate-syntax"):
        if outcome.output:
            if item.is_stdin and not args.check:
                emit(sys.stdout, outcome.output)
            else:
                emit(sys.stdout, outcome.output + "\n")
                changed += 1
    if not args.check and changed == 0 and current.status == OK and not any(i.is_stdin for i in current.inputs):
        emit(sys.stderr, "wek migrate-syntax: nothing to rewrite\n")
    return current.status
