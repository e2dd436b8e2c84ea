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
from wek_cli.vocabulary import SKILL_FILE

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


def skill_records(check: str, item: Input, text: str) -> list[Record]:
    """The records of `check` ("lint" or "scan") for a SKILL.md input, each located."""
    module = skills_module()
    if checked_as_folder(item):
        assert item.path is not None
        folder = str(Path(item.path).parent)
        raw = getattr(module, f"{check}_skill_folder")(folder)
    else:
        folder = None
        raw = getattr(module, f"{check}_skill")(text, item.name)
    return [locate(record, item, folder) for record in results_of(json.loads(raw))]


def results_of(value: Any) -> list[dict[str, Any]]:
    if isinstance(value, dict):
        value = value.get("results", value.get("diagnostics", value.get("findings", [])))
    return list(value)


def locate(record: dict[str, Any], item: Input, folder: str | None) -> Record:
    """The record under the path the user knows: the input's name for the
    SKILL.md itself, the path below its folder for a bundled file."""
    file = str(record.pop("file", "") or "")
    if folder is None or not file or file == SKILL_FILE:
        path = item.name
    elif Path(file).is_absolute() or file.startswith(folder):
        path = file
    else:
        path = str(Path(folder) / file)
    line, column = record.pop("line", None), record.pop("column", None)
    return located(record, path, line or None, column or None)
