"""Reports as lines of text, `path:line:column: severity: message [rule]`
(the column when it is known), and the summary line of a run."""

from __future__ import annotations

from wek_cli.records import Record, is_problem, rule_of


def where(record: Record) -> str:
    parts = [str(record["path"])]
    if record.get("line") is not None:
        parts.append(str(record["line"]))
        if record.get("column") is not None:
            parts.append(str(record["column"]))
    return ":".join(parts)


def report_lines(records: list[Record]) -> list[str]:
    out = []
    for record in records:
        if not is_problem(record):
            continue
        reference = f", {record['owasp_ref']}" if record.get("owasp_ref") else ""
        out.append(f"{where(record)}: {record['severity'].lower()}: {record['message']} "
                   f"[{rule_of(record)}{reference}]")
    return out


def summary(command: str, files: int, counts: dict[str, int], order: tuple[str, ...]) -> str:
    noun = "file" if files == 1 else "files"
    parts = [f"{counts[s]} {s.lower()}" for s in reversed(order) if counts.get(s)]
    parts += [f"{count} {s.lower()}" for s, count in sorted(counts.items()) if s not in order]
    what = ", ".join(parts) if parts else ("no problems" if command == "lint" else "no findings")
    verb = "linted" if command == "lint" else "scanned"
    return f"wek {command}: {verb} {files} {noun}: {what}"
