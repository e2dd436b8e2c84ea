"""Reports as one SARIF 2.1.0 log, written for code-scanning tools: one rule
per id with its descriptions, help and a single security severity; every
result with a region and a fingerprint; file locations relative to
%SRCROOT%, the folder wek ran in."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any
from urllib.parse import quote

from wek_cli import __version__
from wek_cli.catalogue import Rule
from wek_cli.records import Record, is_problem, rule_of
from wek_cli.vocabulary import SECURITY_SEVERITY, WARNING

SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"
ROOT = "%SRCROOT%"
FINGERPRINT = "wekFindingHash/v1"


def sarif_log(command: str, files: list[tuple[str, bool, list[Record]]],
              rules: dict[str, Rule] | None = None, root: Path | None = None) -> dict[str, Any]:
    """One SARIF 2.1.0 log with one run of `wek lint` or `wek scan`.

    `files` holds, per input, its name, whether it is a file and its records,
    each with the path, line and column it points at (and, when a baseline was
    given, its `baseline` state). `rules` is the catalogue of the run; a rule a
    record names that is not in it is described by the record's message.
    Standard input is located under its --stdin-filename, or "stdin".
    """
    root = (root or Path.cwd()).resolve()
    catalogue = dict(rules or {})
    problems = [(is_file, record) for _, is_file, records in files for record in records if is_problem(record)]
    for _, record in problems:
        rule_id = rule_of(record)
        if rule_id not in catalogue:
            catalogue[rule_id] = Rule(rule_id, rule_id, "", record["severity"], record["message"])
    rule_ids = list(catalogue)
    artifacts: dict[str, int] = {}
    for name, is_file, records in files:
        for path in [name] + [record["path"] for record in records if is_problem(record)]:
            artifacts.setdefault(uri_of(path, root, is_file), len(artifacts))
    results = [sarif_result(command, record, rule_ids, artifacts, root, is_file) for is_file, record in problems]
    run: dict[str, Any] = {
        "tool": {
            "driver": {
                "name": "wek",
                "semanticVersion": __version__,
                "informationUri": "https://pypi.org/project/brightloom/",
                "rules": [sarif_rule(command, catalogue[rule_id]) for rule_id in rule_ids],
            }
        },
        "automationDetails": {"id": f"wek/{command}/"},
        "originalUriBaseIds": {ROOT: {"uri": root.as_uri() + "/"}},
        "columnKind": "unicodeCodePoints",
        "artifacts": [{"location": {"uri": uri, "uriBaseId": ROOT}} for uri in artifacts],
        "results": results,
    }
    return {"$schema": SARIF_SCHEMA, "version": "2.1.0", "runs": [run]}


def sarif_rule(command: str, rule: Rule) -> dict[str, Any]:
    full = " ".join(part for part in (rule.summary, rule.details) if part)
    help_text = full + (f"\n\nRemediation: {rule.remediation}" if rule.remediation else "")
    markdown = f"**{rule.id}** ({rule.name}): {rule.summary}"
    if rule.details:
        markdown += f"\n\n{rule.details}"
    if rule.remediation:
        markdown += f"\n\n**Remediation:** {rule.remediation}"
    references = [ref for ref in (rule.owasp, rule.cwe) if ref]
    if references:
        markdown += "\n\n" + " · ".join(references)
    properties: dict[str, Any] = {"tags": rule_tags(command, rule)}
    if rule.precision:
        properties["precision"] = rule.precision
    if command == "scan" and rule.family != "suppressions":
        properties["security-severity"] = SECURITY_SEVERITY.get(rule.severity, "0.0")
    return {
        "id": rule.id,
        "name": rule.name,
        "shortDescription": {"text": rule.summary},
        "fullDescription": {"text": full},
        "help": {"text": help_text, "markdown": markdown},
        "defaultConfiguration": {"level": level_of(command, rule.severity)},
        "properties": properties,
    }


def rule_tags(command: str, rule: Rule) -> list[str]:
    tags = ["security"] if command == "scan" and rule.family != "suppressions" else ["maintainability"]
    tags += [tag for tag in (rule.family, rule.owasp, rule.cwe and "external/cwe/" + rule.cwe.lower()) if tag]
    return list(dict.fromkeys(tags))


def sarif_result(command: str, record: Record, rule_ids: list[str], artifacts: dict[str, int], root: Path,
                 is_file: bool) -> dict[str, Any]:
    rule_id = rule_of(record)
    severity = record["severity"]
    region: dict[str, Any] = {"startLine": record.get("line") or 1}
    if record.get("line") is not None and record.get("column") is not None:
        region["startColumn"] = record["column"]
    uri = uri_of(record["path"], root, is_file)
    result: dict[str, Any] = {
        "ruleId": rule_id,
        "ruleIndex": rule_ids.index(rule_id),
        "level": level_of(command, severity),
        "message": {"text": record["message"]},
        "locations": [{"physicalLocation": {
            "artifactLocation": {"uri": uri, "uriBaseId": ROOT, "index": artifacts[uri]},
            "region": region,
        }}],
    }
    if record.get("fingerprint"):
        result["partialFingerprints"] = {FINGERPRINT: record["fingerprint"]}
    if record.get("baseline"):
        result["baselineState"] = record["baseline"]
    properties: dict[str, Any] = {"severity": severity}
    if record.get("block_id") is not None:
        properties["blockId"] = record["block_id"]
    if record.get("owasp_ref"):
        properties["owaspRef"] = record["owasp_ref"]
    result["properties"] = properties
    return result


def uri_of(name: str, root: Path, is_file: bool = True) -> str:
    """A URI reference relative to the root for a path below it: forward
    slashes, escaped; an absolute file URI for a path elsewhere."""
    if not is_file and name == "<stdin>":
        return "stdin"
    path = Path(name)
    absolute = path if path.is_absolute() else Path(os.path.abspath(path))
    try:
        relative = absolute.relative_to(root)
    except ValueError:
        return absolute.as_uri()
    return quote(relative.as_posix())


def level_of(command: str, severity: str) -> str:
    if severity == WARNING:
        return "warning"
    return lint_level(severity) if command == "lint" else scan_level(severity)


def scan_level(severity: str) -> str:
    """SARIF level of a scan severity."""
    if severity in ("Critical", "High"):
        return "error"
    return "warning" if severity == "Medium" else "note"


def lint_level(severity: str) -> str:
    return "error" if severity == "Error" else "warning"
