"""wek scan: the security scan; for a SKILL.md also its front matter and bundled files."""

from __future__ import annotations

import argparse
import json

import brightloom

from wek_cli.commands.check import Records, run_checks, wek_records
from wek_cli.inputs import Input
from wek_cli.vocabulary import SCAN_SEVERITIES


def rescan(piece: str) -> Records:
    try:
        findings: Records = json.loads(brightloom.scan(piece))
    except ValueError:
        return []
    return findings


def scan_wek(item: Input, source: str) -> Records:
    return wek_records(item, source, json.loads(brightloom.scan(source)), rescan)


def run(args: argparse.Namespace) -> int:
    return run_checks(args, scan_wek, SCAN_SEVERITIES)
