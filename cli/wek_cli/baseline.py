"""Baselines: the findings a project has accepted for now, by fingerprint, so
that a run reports only new ones.

A fingerprint is the rule, the file (relative to the project root) and the
matched text with its whitespace collapsed (the finding's line when the rule
names no match), with a counter for repeats: it stays when lines move.
"""

from __future__ import annotations

import hashlib
import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

from wek_cli.failures import UsageError
from wek_cli.files import write_output
from wek_cli.records import Record, rule_of

FORMAT_VERSION = 1


def normalised(text: str) -> str:
    return " ".join(text.split())


def matched_text(record: Record, lines: list[str] | None) -> str:
    if record.get("matched"):
        return normalised(str(record["matched"]))
    line = record.get("line")
    if lines is not None and line is not None and 0 < line <= len(lines):
        return normalised(lines[line - 1])
    return normalised(str(record.get("message", "")))


def fingerprint(rule: str, relative: str, text: str, repeat: int) -> str:
    digest = hashlib.sha256("\0".join((rule, relative, text, str(repeat))).encode("utf-8")).hexdigest()
    return digest[:32]


def fingerprints(records: list[Record], relative: str, lines: list[str] | None) -> list[str]:
    """One fingerprint per record of one file, in order."""
    seen: dict[tuple[str, str], int] = {}
    out = []
    for record in records:
        key = (rule_of(record), matched_text(record, lines))
        seen[key] = seen.get(key, -1) + 1
        out.append(fingerprint(key[0], relative, key[1], seen[key]))
    return out


def load(path: str) -> set[str]:
    try:
        data: Any = json.loads(Path(path).read_text(encoding="utf-8"))
    except OSError as error:
        raise UsageError(f"{path}: cannot read the baseline: {error.strerror or error}; "
                         "create it with --write-baseline") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise UsageError(f"{path}: not a wek baseline (not JSON: {error})") from None
    if not isinstance(data, dict) or not isinstance(data.get("findings"), list):
        raise UsageError(f"{path}: not a wek baseline (no \"findings\" list); create it with --write-baseline")
    return {str(entry.get("fingerprint")) for entry in data["findings"] if isinstance(entry, dict)}


def write(path: str, command: str, records: list[Record], relative: Callable[[str], str]) -> None:
    findings = [{"fingerprint": record["fingerprint"], "rule": rule_of(record), "path": relative(record["path"]),
                 "line": record.get("line"), "message": record.get("message", "")} for record in records]
    document = {"version": FORMAT_VERSION, "tool": "wek", "command": command, "findings": findings}
    write_output(path, (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode("utf-8"))
