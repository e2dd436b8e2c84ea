"""Reports as GitHub Actions workflow commands: one annotation line per
finding, shown on the changed lines of a pull request."""

from __future__ import annotations

from wek_cli.printers.sarif import level_of
from wek_cli.records import Record, is_problem, rule_of

COMMANDS = {"error": "error", "warning": "warning", "note": "notice"}


def escape_data(text: str) -> str:
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def escape_property(text: str) -> str:
    return escape_data(text).replace(":", "%3A").replace(",", "%2C")


def annotation_lines(command: str, records: list[Record]) -> list[str]:
    out = []
    for record in filter(is_problem, records):
        properties = [f"file={escape_property(str(record['path']))}"]
        if record.get("line") is not None:
            properties.append(f"line={record['line']}")
            if record.get("column") is not None:
                properties.append(f"col={record['column']}")
        properties.append(f"title={escape_property('wek ' + command + ': ' + rule_of(record))}")
        kind = COMMANDS[level_of(command, record["severity"])]
        out.append(f"::{kind} {','.join(properties)}::{escape_data(str(record['message']))}")
    return out
