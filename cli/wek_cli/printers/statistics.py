"""The --statistics report: how many findings each rule made, most first."""

from __future__ import annotations

from collections import Counter

from wek_cli.records import Record, is_problem, rule_of


def statistics_lines(records: list[Record]) -> list[str]:
    counts = Counter(rule_of(record) for record in records if is_problem(record))
    width = max((len(str(n)) for n in counts.values()), default=1)
    return [f"{count:>{width}}  {rule}"
            for rule, count in sorted(counts.items(), key=lambda item: (-item[1], item[0]))]
