"""The inputs that once made a fuzz target fail (fuzz/regressions/<target>/),
through the Python functions that read the same kind of input. scripts/fuzz.sh
replays them on the fuzz builds; here they run on the module as users get it."""

from __future__ import annotations

from pathlib import Path

import pytest

import brightloom
from conftest import parse_or_legacy

REGRESSIONS = Path(__file__).resolve().parents[1] / "fuzz" / "regressions"


def read_back(text: str) -> None:
    try:
        ir = brightloom.render(text, "json")
    except ValueError as error:
        assert str(error).startswith("Invalid JSON IR: ")
        return
    assert brightloom.render(ir, "json") == ir


def through_every_format(ir: str) -> None:
    for fmt in ("json", "html", "markdown", "lml"):
        assert brightloom.render(ir, fmt)


# What each target's input goes through in Python.
TARGETS = {
    "parse": lambda text: parse_or_legacy(brightloom.parse, text),
    "migrate": brightloom.migrate_syntax,
    "json_ir": read_back,
    "markdown": lambda text: through_every_format(brightloom.import_markdown(text)),
    "html": lambda text: through_every_format(brightloom.import_html(text, True)),
    "skill_md": brightloom.import_skill_md,
}


def regression_inputs() -> list:
    return [pytest.param(target, path, id=f"{target}/{path.name}")
            for target in sorted(TARGETS) if (REGRESSIONS / target).is_dir()
            for path in sorted((REGRESSIONS / target).iterdir())]


def test_every_regression_folder_has_a_python_reader() -> None:
    folders = {p.name for p in REGRESSIONS.iterdir()}
    assert folders and folders <= set(TARGETS), "add a row to TARGETS for a new fuzz target"


@pytest.mark.parametrize("target, path", regression_inputs())
def test_regression_input(target: str, path: Path) -> None:
    text = path.read_bytes().decode("utf-8", errors="replace")
    TARGETS[target](text)
