"""wek scan: the security scan."""

from __future__ import annotations

import argparse
import json
from typing import Any

import brightloom

from wek_cli.commands.check import lines_for, run_checks
from wek_cli.inputs import Input
from wek_cli.printers import text
from wek_cli.runner import Outcome
from wek_cli.vocabulary import SCAN_SEVERITIES


def rescan(piece: str) -> list[dict[str, Any]]:
    try:
        findings: list[dict[str, Any]] = json.loads(brightloom.scan(piece))
    except ValueError:
        return []
    return findings


def scan_task(item: Input, source: str) -> Outcome:
    findings = json.loads(brightloom.scan(source))
    return Outcome(item.name, data=(findings, lines_for(source, findings, rescan)))


def run(args: argparse.Namespace) -> int:
    return run_checks(args, scan_task, SCAN_SEVERITIES, text.scan_text)
