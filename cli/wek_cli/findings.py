"""What a lint or scan run does with the records of one input before it
reports them: suppressions, rule selection, fingerprints and baseline state."""

from __future__ import annotations

from pathlib import Path

from wek_cli import baseline, suppressions
from wek_cli.catalogue import Rule, catalogue, known_selector, selects
from wek_cli.config import Settings, matches_any
from wek_cli.failures import UsageError
from wek_cli.inputs import Input
from wek_cli.records import Record, is_problem, rule_of

NEW, UNCHANGED = "new", "unchanged"


def check_selectors(settings: Settings) -> None:
    """Every rule named in select, ignore and per-file-ignores is one wek knows
    (of lint or of scan: the two commands share these keys)."""
    rules = {**catalogue("lint"), **catalogue("scan", "all")}
    named = [("select", s) for s in settings.select] + [("ignore", s) for s in settings.ignore]
    named += [("per-file-ignores", s) for values in settings.per_file_ignores.values() for s in values]
    for key, selector in named:
        if not known_selector(selector, rules):
            source = settings.sources.get(key, "command line")
            raise UsageError(f"{source}: {key}: no rule of wek lint or wek scan is {selector!r}; "
                             "name a rule id, id prefix, name or family as the reports show them")


class Refiner:
    def __init__(self, settings: Settings, rules: dict[str, Rule], accepted: set[str] | None) -> None:
        self.settings = settings
        self.rules = rules
        self.accepted = accepted

    def enabled(self, record: Record) -> bool:
        rule_id = rule_of(record)
        rule = self.rules.get(rule_id)
        settings = self.settings
        if settings.select and not any(selects(s, rule_id, rule) for s in settings.select):
            return False
        if any(selects(s, rule_id, rule) for s in settings.ignore):
            return False
        if not settings.per_file_ignores:
            return True
        relative = settings.relative(str(record["path"]))
        for glob, selectors in settings.per_file_ignores.items():
            if matches_any(relative, [glob]) and any(selects(s, rule_id, rule) for s in selectors):
                return False
        return True

    def refine(self, item: Input, records: list[Record], text: str) -> list[Record]:
        """The records of one input, `text`, as the run reports them."""
        records = suppressions.apply(records, item.name, text, self.rules)
        records = [r for r in records if not is_problem(r) or self.enabled(r)]
        self.fingerprint(item, text, records)
        return records

    def fingerprint(self, item: Input, text: str | None, records: list[Record]) -> None:
        by_path: dict[str, list[Record]] = {}
        for record in filter(is_problem, records):
            by_path.setdefault(str(record["path"]), []).append(record)
        for path, group in by_path.items():
            own = path == item.name
            relative = path if own and item.is_stdin else self.settings.relative(path)
            lines = text.split("\n") if own and text is not None else file_lines(path)
            for record, fingerprint in zip(group, baseline.fingerprints(group, relative, lines)):
                record["fingerprint"] = fingerprint
                if self.accepted is not None:
                    record["baseline"] = UNCHANGED if fingerprint in self.accepted else NEW


def file_lines(path: str) -> list[str] | None:
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace").split("\n")
    except OSError:
        return None


def is_new(record: Record) -> bool:
    return record.get("baseline") != UNCHANGED
