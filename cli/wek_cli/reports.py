"""Lint and scan results: locating blocks, severity thresholds, and the text,
JSON and SARIF forms of a report."""

from __future__ import annotations

import json
import os
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any
from urllib.parse import quote

from wek_cli import __version__

SCAN_SEVERITIES = ("Info", "Low", "Medium", "High", "Critical")
LINT_SEVERITIES = ("Warning", "Error")

LINT_CHECKS = {
    "ClaimsWithoutEvidence": "The document makes claims but holds no @evidence block.",
    "BrokenReferences": "An @ref[...] reference names no block id.",
    "BrokenEvidenceLinks": "A refs attribute names no block id.",
    "OrphanedMedia": "A figure, audio or video block has no source.",
    "DuplicateIds": "Two blocks share one id.",
    "EmptySections": "A nested section has no content.",
    "MissingMetadata": "The document has no #title header line.",
    "EmptyFootnotes": "A footnote has no text.",
    "MalformedTables": "A table has no header row or no body rows.",
    "UndefinedTerms": "A claim uses a term that no definition defines.",
}

SCAN_RULES = {
    "hidden-unicode": "Invisible or bidirectional Unicode characters that can hide instructions.",
    "prompt-injection": "Phrases that try to override the agent's instructions.",
    "dangerous-tool": "Code or shell calls that execute, delete or deserialise.",
    "external-fetch": "Fetching remote URLs whose content may carry injected instructions.",
    "privilege-escalation": "Root privileges, permissive modes and secret handling.",
    "data-exfiltration": "Sending local data to outside destinations.",
}

# GitHub code scanning ranks security results by this property (0.0 to 10.0).
SECURITY_SEVERITY = {"Critical": "9.5", "High": "8.0", "Medium": "5.5", "Low": "3.0", "Info": "0.0"}


def scan_level(severity: str) -> str:
    """SARIF level of a scan severity."""
    if severity in ("Critical", "High"):
        return "error"
    return "warning" if severity == "Medium" else "note"


def lint_level(severity: str) -> str:
    return "error" if severity == "Error" else "warning"


def at_or_above(severity: str, threshold: str, order: tuple[str, ...]) -> bool:
    return order.index(severity) >= order.index(threshold)


# --- block lines ---------------------------------------------------------


def block_lines(source: str, ir_text: str) -> dict[str, int]:
    """Line numbers (1-based) of the blocks with an id.

    Spans of blocks nested in sections, quotes and lists count from their
    container's own text, so such blocks get the line of the outermost block
    whose span counts from the source. Skill blocks share the source's offsets
    with the skill that holds them.
    """
    data = source.encode("utf-8")
    lines: dict[str, int] = {}

    def line_of(offset: int) -> int:
        return data.count(b"\n", 0, min(offset, len(data))) + 1

    def walk(block: dict[str, Any], anchor: int | None) -> None:
        kind = block["kind"]
        here = anchor if anchor is not None else line_of(block["span"]["start"])
        attrs = kind.get("attrs")
        if isinstance(attrs, dict) and attrs.get("id") is not None:
            lines.setdefault(attrs["id"], here)
        for child, child_anchor in children(kind, here, anchor):
            walk(child, child_anchor)

    def children(
        kind: dict[str, Any], here: int, anchor: int | None
    ) -> Iterator[tuple[dict[str, Any], int | None]]:
        kind_type = kind["type"]
        if kind_type == "SkillBlock":
            for child in kind["children"]:
                yield child, anchor
        elif kind_type == "Section":
            for child in kind["children"]:
                yield child, here
        elif kind_type == "BlockQuote":
            for child in kind["content"]:
                yield child, here
        elif kind_type == "List":
            for item in kind["items"]:
                for child in item["children"]:
                    yield child, here

    for block in json.loads(ir_text)["blocks"]:
        walk(block, None)
    return lines


def absolute_spans(ir_text: str) -> list[tuple[int, int]]:
    """Byte spans, in the source, of the top-level blocks and of the skill
    blocks inside them (whose spans count from the source too)."""
    spans: list[tuple[int, int]] = []

    def walk(block: dict[str, Any]) -> None:
        spans.append((block["span"]["start"], block["span"]["end"]))
        if block["kind"]["type"] == "SkillBlock":
            for child in block["kind"]["children"]:
                walk(child)

    for block in json.loads(ir_text)["blocks"]:
        walk(block)
    return spans


def record_lines(
    source: str,
    ir_text: str,
    records: list[dict[str, Any]],
    rescan: Callable[[str], list[dict[str, Any]]] | None = None,
) -> list[int | None]:
    """The line of each lint result or scan finding, where one can be told.

    A record with a block id takes the line of that block. With `rescan`, a
    finding without one takes the line of the smallest block whose own text,
    scanned alone, gives the same finding.
    """
    id_lines = block_lines(source, ir_text) if any(r.get("block_id") for r in records) else {}
    lines = [id_lines.get(r["block_id"]) if r.get("block_id") else None for r in records]
    unplaced = [i for i, r in enumerate(records) if lines[i] is None and not r.get("passed", False)]
    if rescan is None or not unplaced:
        return lines
    data = source.encode("utf-8")
    candidates = sorted(set(absolute_spans(ir_text)), key=lambda span: (span[1] - span[0], span[0]))
    found: dict[tuple[int, int], set[tuple[str, str]]] = {}
    for index in unplaced:
        key = (records[index]["rule"], records[index]["message"])
        for start, end in candidates:
            if (start, end) not in found:
                piece = data[start:end].decode("utf-8", errors="replace")
                found[(start, end)] = {(f["rule"], f["message"]) for f in rescan(piece)}
            if key in found[(start, end)]:
                lines[index] = data.count(b"\n", 0, start) + 1
                break
    return lines


# --- text ----------------------------------------------------------------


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


# --- SARIF ---------------------------------------------------------------

SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"


def sarif_log(
    command: str, files: list[tuple[str, bool, list[dict[str, Any]], list[int | None]]]
) -> dict[str, Any]:
    """One SARIF 2.1.0 log with one run of `wek lint` or `wek scan`.

    `files` holds, per input: its name, whether it is a file (standard input
    gets no location), its lint results or scan findings, and their lines.
    """
    catalogue = LINT_CHECKS if command == "lint" else SCAN_RULES
    rule_ids = list(catalogue)
    rules = [sarif_rule(command, rule_id, catalogue[rule_id]) for rule_id in rule_ids]
    results = []
    artifacts: list[dict[str, Any]] = []
    for name, is_file, records, lines in files:
        artifact_index = None
        if is_file:
            artifact_index = len(artifacts)
            artifacts.append({"location": {"uri": uri_of(name)}})
        for record, line in zip(records, lines):
            if command == "lint" and record["passed"]:
                continue
            results.append(sarif_result(command, record, rule_ids, name, artifact_index, line))
    run: dict[str, Any] = {
        "tool": {
            "driver": {
                "name": "wek",
                "semanticVersion": __version__,
                "informationUri": "https://pypi.org/project/brightloom/",
                "rules": rules,
            }
        },
        "automationDetails": {"id": f"wek/{command}/"},
        "columnKind": "unicodeCodePoints",
        "artifacts": artifacts,
        "results": results,
    }
    return {"$schema": SARIF_SCHEMA, "version": "2.1.0", "runs": [run]}


def sarif_rule(command: str, rule_id: str, description: str) -> dict[str, Any]:
    rule: dict[str, Any] = {
        "id": rule_id,
        "name": rule_id,
        "shortDescription": {"text": description},
    }
    if command == "scan":
        rule["properties"] = {"tags": ["security"]}
    return rule


def sarif_result(
    command: str,
    record: dict[str, Any],
    rule_ids: list[str],
    name: str,
    artifact_index: int | None,
    line: int | None,
) -> dict[str, Any]:
    rule_id = record["check"] if command == "lint" else record["rule"]
    severity = record["severity"]
    result: dict[str, Any] = {
        "ruleId": rule_id,
        "level": lint_level(severity) if command == "lint" else scan_level(severity),
        "message": {"text": record["message"]},
    }
    if rule_id in rule_ids:
        result["ruleIndex"] = rule_ids.index(rule_id)
    if artifact_index is not None:
        physical: dict[str, Any] = {
            "artifactLocation": {"uri": uri_of(name), "index": artifact_index}
        }
        if line is not None:
            physical["region"] = {"startLine": line}
        result["locations"] = [{"physicalLocation": physical}]
    properties: dict[str, Any] = {"severity": severity}
    if record["block_id"] is not None:
        properties["blockId"] = record["block_id"]
    if command == "scan":
        properties["security-severity"] = SECURITY_SEVERITY.get(severity, "0.0")
        if record.get("owasp_ref"):
            properties["owaspRef"] = record["owasp_ref"]
    result["properties"] = properties
    return result


def uri_of(name: str) -> str:
    """A relative URI reference for a path: forward slashes, escaped."""
    if os.path.isabs(name):
        return Path(name).as_uri()
    return quote(name.replace(os.sep, "/").removeprefix("./"))
