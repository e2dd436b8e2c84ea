"""Lint results and scan findings as the command line reports them: the
module's record with the place it points at added (`path`, `line`, `column`;
None where it cannot be told, as for a whole-document check)."""

from __future__ import annotations

from typing import Any

Record = dict[str, Any]


def located(record: Record, path: str, line: int | None, column: int | None = None) -> Record:
    return {**record, "path": path, "line": line, "column": column}


def rule_of(record: Record) -> str:
    """The check (lint of WEK source) or rule id of a record."""
    return str(record.get("check") or record["rule"])


def is_problem(record: Record) -> bool:
    return not record.get("passed", False)
