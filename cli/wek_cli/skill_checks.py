"""Lint and scan of SKILL.md files, by the skill reader of brightloom_skills.

A SKILL.md on disk named exactly SKILL.md is checked as the skill folder
around it (the folder name, relative links, bundled files); any other input
(standard input, a *.SKILL.md file) as text under its name.
"""

from __future__ import annotations

import importlib
import json
from pathlib import Path
from typing import Any

from wek_cli.inputs import Input
from wek_cli.records import Record, located
from wek_cli.vocabulary import BYTE_ORDER_MARK, SKILL_FILE

Module = Any


def skills_module() -> Module:
    """brightloom_skills; a clear error when this build lacks it."""
    try:
        return importlib.import_module("brightloom_skills")
    except ImportError:
        raise ValueError("checking a SKILL.md needs the brightloom_skills module, which this installation "
                         "lacks; reinstall brightloom") from None


def checked_as_folder(item: Input) -> bool:
    return item.path is not None and Path(item.path).name == SKILL_FILE


def skill_records(check: str, item: Input, text: str, rules: str = "core") -> tuple[list[Record], list[str]]:
    """The records of `check` ("lint" or "scan") for a SKILL.md input, each
    located, with columns in characters; and notes naming the bundled files a
    scan could not read (binary or too large), so no folder passes in part
    without saying so. `rules` chooses a scan's rules: "skill", "core", "all"."""
    module = skills_module()
    notes: list[str] = []
    folder: str | None = None
    if not checked_as_folder(item):
        if check == "scan":
            raw = json.loads(module.scan_skill(text, item.name, rules))
        else:
            raw = json.loads(module.lint_skill(text, item.name))
    elif check == "scan":
        assert item.path is not None
        folder = str(Path(item.path).parent)
        checked = json.loads(module.check_skill_folder(folder, rules))
        raw = checked["scan"]
        notes = [f"{Path(folder) / entry['path']}: note: {entry['note']}"
                 for entry in checked["bundled"] if not entry["scanned"]]
    else:
        assert item.path is not None
        folder = str(Path(item.path).parent)
        raw = json.loads(module.lint_skill_folder(folder))
    columns = Columns(text, folder)
    return [locate(record, item, folder, columns) for record in raw], notes


class Columns:
    """Turns the reader's byte columns into character columns, reading a
    bundled file only when a record points into it."""

    def __init__(self, text: str, folder: str | None) -> None:
        self.lines: dict[str, list[bytes]] = {SKILL_FILE: lines_of(text.encode("utf-8"))}
        self.folder = folder

    def character(self, file: str, line: int, column: int) -> int:
        if file not in self.lines:
            try:
                self.lines[file] = lines_of(Path(self.folder or ".", file).read_bytes())
            except OSError:
                self.lines[file] = []
        lines = self.lines[file]
        if not 0 < line <= len(lines):
            return column
        return len(lines[line - 1][: column - 1].decode("utf-8", errors="replace")) + 1


def lines_of(data: bytes) -> list[bytes]:
    return data.removeprefix(BYTE_ORDER_MARK.encode("utf-8")).split(b"\n")


def locate(record: dict[str, Any], item: Input, folder: str | None, columns: Columns) -> Record:
    """The record under the path the user knows (the input's name for the
    SKILL.md itself, the path below its folder for a bundled file), with the
    severity spelled as the library spells it."""
    file = str(record.pop("file", "") or "")
    own = not file or file == SKILL_FILE or folder is None
    path = item.name if own else str(Path(folder or ".") / file)
    line, column = record.pop("line", None) or None, record.pop("column", None) or None
    if line is not None and column is not None:
        column = columns.character(SKILL_FILE if own else file, line, column)
    record["severity"] = str(record["severity"]).capitalize()
    return located(record, path, line, column)
