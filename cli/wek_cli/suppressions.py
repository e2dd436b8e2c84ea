"""Inline suppressions: comments in a SKILL.md or a WEK file that accept a
finding, each with its reason.

    <!-- wek-ignore BL101: the installer is pinned and checked -->      this line or the next
    <!-- wek-ignore-file prompt-injection: a skill that teaches these attacks -->
    #wek_ignore: BL101: the installer is pinned and checked              WEK: its dropped header-form line
    #wek_ignore_file: prompt-injection: a skill that teaches these attacks

A comment names one or more rules (ids, id prefixes, names or families,
separated by commas; ALL for every rule). A comment without a reason, or one
that accepts nothing, is itself reported as a warning.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

from wek_cli.catalogue import Rule, selects
from wek_cli.records import Record, is_problem, located, rule_of
from wek_cli.vocabulary import WARNING

HTML_FORM = re.compile(r"<!--\s*wek-ignore(-file)?\b([^:>]*?)(?::(.*?))?\s*-->")
WEK_FORM = re.compile(r"^#wek_ignore(_file)?:([^:]*?)(?::(.*))?$")
MARKERS = ("wek-ignore", "#wek_ignore")


@dataclass
class Suppression:
    line: int
    column: int
    rules: list[str]
    reason: str
    whole_file: bool
    used: bool = field(default=False)

    def accepts(self, rule_id: str, rule: Rule | None) -> bool:
        return any(selects(selector, rule_id, rule) for selector in self.rules)


def suppressions_in(text: str) -> list[Suppression]:
    """The suppression comments of a text, in order; HTML comments anywhere on
    a line, the WEK form as a whole line."""
    if not any(marker in text for marker in MARKERS):
        return []
    found = []
    for number, line in enumerate(text.split("\n"), start=1):
        matches = list(HTML_FORM.finditer(line))
        wek = WEK_FORM.match(line.rstrip("\r"))
        if wek:
            matches.append(wek)
        for match in matches:
            rules = [part.strip() for part in match.group(2).split(",") if part.strip()] or ["ALL"]
            found.append(Suppression(number, match.start() + 1, rules, (match.group(3) or "").strip(),
                                     bool(match.group(1))))
    return found


def apply(records: list[Record], path: str, text: str, rules: dict[str, Rule]) -> list[Record]:
    """The records without those a suppression of `text` accepts (only records of
    `path`, the file that holds the comments), and a warning per comment without
    a reason or, among those naming a rule this run can report, per comment that
    accepted nothing."""
    found = suppressions_in(text)
    if not found:
        return records
    kept = [record for record in records if not accepted(record, path, found, rules)]
    for suppression in found:
        if not suppression.reason:
            kept.append(warning("WS001", suppression, path, rules))
        relevant = any(suppression.accepts(rule_id, rule) for rule_id, rule in rules.items()
                       if rule.family != "suppressions")
        if not suppression.used and relevant:
            kept.append(warning("WS002", suppression, path, rules))
    return kept


def accepted(record: Record, path: str, found: list[Suppression], rules: dict[str, Rule]) -> bool:
    if not is_problem(record) or record.get("path") != path:
        return False
    rule_id = rule_of(record)
    line = record.get("line")
    for suppression in found:
        here = suppression.whole_file or (line is not None and line in (suppression.line, suppression.line + 1))
        if here and suppression.accepts(rule_id, rules.get(rule_id)):
            suppression.used = True
            return True
    return False


def warning(rule_id: str, suppression: Suppression, path: str, rules: dict[str, Rule]) -> Record:
    named = ", ".join(suppression.rules)
    if rule_id == "WS001":
        message = f"the suppression of {named} gives no reason; add one after a colon"
    else:
        message = f"the suppression of {named} matches no finding; remove it or correct the rule or line"
    record = {"rule": rule_id, "severity": WARNING, "message": message, "passed": False}
    return located(record, path, suppression.line, suppression.column)
