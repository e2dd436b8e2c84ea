"""Every rule wek lint and wek scan can report, with what the configuration,
the suppressions and the SARIF report need to know of it: id, name, family,
severity, descriptions, remediation, precision and security references."""

from __future__ import annotations

import importlib
import json
import re
from dataclasses import dataclass
from functools import cache

from wek_cli.vocabulary import (LINT_CHECKS, SCAN_RULE_DETAILS, SCAN_RULES, SUPPRESSION_RULES, WARNING)


@dataclass(frozen=True)
class Rule:
    id: str
    name: str
    family: str
    severity: str  # as records spell it: Error/Warning, Info..Critical
    summary: str
    remediation: str = ""
    precision: str = ""
    owasp: str = ""
    cwe: str = ""
    details: str = ""


# A selector shaped like an id prefix ("BL1", "SK") selects every id it starts.
ID_PREFIX = re.compile(r"[A-Z]+[0-9]*")


def selects(selector: str, rule_id: str, rule: Rule | None) -> bool:
    if selector in ("ALL", rule_id):
        return True
    if rule is not None and selector in (rule.name, rule.family):
        return True
    return bool(ID_PREFIX.fullmatch(selector)) and rule_id.startswith(selector)


def skills_json(function: str) -> list[dict[str, str]]:
    try:
        module = importlib.import_module("brightloom_skills")
    except ImportError:
        return []
    rows: list[dict[str, str]] = json.loads(getattr(module, function)())
    return rows


@cache
def catalogue(command: str, rules: str = "all") -> dict[str, Rule]:
    """The rules a run of `command` can report; for scan, the document scan's
    (WEK documents always get it) and the skill rules unless `rules` is core."""
    found: dict[str, Rule] = {}
    if command == "lint":
        for rule_id, summary in LINT_CHECKS.items():
            found[rule_id] = Rule(rule_id, rule_id, "structure", "Error", summary)
        for row in skills_json("skill_rules"):
            found[row["id"]] = Rule(row["id"], row["id"], "agent-skills", row["severity"].capitalize(),
                                    row["summary"])
    else:
        for rule_id, summary in SCAN_RULES.items():
            severity, precision, remediation = SCAN_RULE_DETAILS[rule_id]
            found[rule_id] = Rule(rule_id, rule_id, rule_id, severity, summary, remediation, precision)
        if rules in ("skill", "all"):
            for row in skills_json("security_rules"):
                found[row["id"]] = Rule(row["id"], row["name"], row["family"], row["severity"], row["message"],
                                        row["remediation"], row["precision"], row["owasp"], row["cwe"],
                                        "Does not catch: " + row["misses"] if row.get("misses") else "")
    for rule_id, (name, summary, remediation) in SUPPRESSION_RULES.items():
        found[rule_id] = Rule(rule_id, name, "suppressions", WARNING, summary, remediation, "very-high")
    return found


def known_selector(selector: str, rules: dict[str, Rule]) -> bool:
    return any(selects(selector, rule_id, rule) for rule_id, rule in rules.items())
