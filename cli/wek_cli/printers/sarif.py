"""Reports as one SARIF 2.1.0 log, for code-scanning tools."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any
from urllib.parse import quote

from wek_cli import __version__
from wek_cli.records import Record, is_problem, rule_of
from wek_cli.vocabulary import LINT_CHECKS, SCAN_RULES, SECURITY_SEVERITY

SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"


def sarif_log(command: str, files: list[tuple[str, bool, list[Record]]],
              more_rules: dict[str, str] | None = None) -> dict[str, Any]:
    """One SARIF 2.1.0 log with one run of `wek lint` or `wek scan`.

    `files` holds, per input, its name, whether it is a file (standard input
    gets no location) and its records, each with the path, line and column it points
    at. The rules are the library's, then `more_rules`, then any other rule a
    record names.
    """
    catalogue = dict(LINT_CHECKS if command == "lint" else SCAN_RULES)
    catalogue.update(more_rules or {})
    problems = [(is_file, record) for _, is_file, records in files for record in records if is_problem(record)]
    for _, record in problems:
        catalogue.setdefault(rule_of(record), record["message"])
    rule_ids = list(catalogue)
    rules = [sarif_rule(command, rule_id, catalogue[rule_id]) for rule_id in rule_ids]
    artifacts: dict[str, int] = {}
    for name, is_file, records in files:
        if is_file:
            for path in [name] + [record["path"] for record in records if is_problem(record)]:
                artifacts.setdefault(path, len(artifacts))
    results = [sarif_result(command, record, rule_ids, artifacts if is_file else {}) for is_file, record in problems]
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
        "artifacts": [{"location": {"uri": uri_of(path)}} for path in artifacts],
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


def sarif_result(command: str, record: Record, rule_ids: list[str], artifacts: dict[str, int]) -> dict[str, Any]:
    rule_id = rule_of(record)
    severity = record["severity"]
    result: dict[str, Any] = {
        "ruleId": rule_id,
        "level": lint_level(severity) if command == "lint" else scan_level(severity),
        "message": {"text": record["message"]},
    }
    if rule_id in rule_ids:
        result["ruleIndex"] = rule_ids.index(rule_id)
    if record["path"] in artifacts:
        path = record["path"]
        physical: dict[str, Any] = {"artifactLocation": {"uri": uri_of(path), "index": artifacts[path]}}
        if record.get("line") is not None:
            physical["region"] = {"startLine": record["line"]}
            if record.get("column") is not None:
                physical["region"]["startColumn"] = record["column"]
        result["locations"] = [{"physicalLocation": physical}]
    properties: dict[str, Any] = {"severity": severity}
    if record.get("block_id") is not None:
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


def scan_level(severity: str) -> str:
    """SARIF level of a scan severity."""
    if severity in ("Critical", "High"):
        return "error"
    return "warning" if severity == "Medium" else "note"


def lint_level(severity: str) -> str:
    return "error" if severity == "Error" else "warning"
