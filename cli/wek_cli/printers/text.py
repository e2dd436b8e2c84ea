"""Reports as lines of text: `path:line: severity: message [rule]`, and the
summary line of a run."""

from __future__ import annotations

from typing import Any


def where(name: str, line: int | None) -> str:
    return f"{name}:{line}" if line is not None else name


def lint_text(name: str, results: list[dict[str, Any]], lines: list[int | None]) -> list[str]:
    out = []
    for result, line in zip(results, lines):
        if result["passed"]:
            continue
        out.append(
            f"{where(name, line)}: {result['severity'].lower()}: {result['message']} [{result['check']}]"
        )
    return out


def scan_text(name: str, findings: list[dict[str, Any]], lines: list[int | None]) -> list[str]:
    out = []
    for finding, line in zip(findings, lines):
        reference = f", {finding['owasp_ref']}" if finding["owasp_ref"] else ""
        out.append(
            f"{where(name, line)}: {finding['severity'].lower()}: {finding['message']} "
            f"[{finding['rule']}{reference}]"
        )
    return out


def summary(command: str, files: int, counts: dict[str, int], order: tuple[str, ...]) -> str:
    noun = "file" if files == 1 else "files"
    parts = [f"{counts[s]} {s.lower()}" for s in reversed(order) if counts.get(s)]
    what = ", ".join(parts) if parts else ("no problems" if command == "lint" else "no findings")
    verb = "linted" if command == "lint" else "scanned"
    return f"wek {command}: {verb} {files} {noun}: {what}"
