"""Finding the input files of a run and reading them as text."""

from __future__ import annotations

import sys
from dataclasses import dataclass
from fnmatch import fnmatch
from pathlib import Path

STDIN = "-"


class InputError(Exception):
    """A file that cannot be read as UTF-8 text; the message names the file."""


@dataclass(frozen=True)
class Input:
    """One input of a run: a file, or standard input with its text already read."""

    name: str  # as shown in messages: the path as given or found, or "<stdin>"
    path: str | None  # None for standard input
    text: str | None = None  # the text of standard input
    relative: str = ""  # the path below the directory it was found in, for output folders

    @property
    def is_stdin(self) -> bool:
        return self.path is None


def collect(arguments: list[str], patterns: tuple[str, ...]) -> tuple[list[Input], list[str]]:
    """Expands the command-line paths into inputs, in order.

    A directory stands for the files below it whose names match one of
    `patterns`, sorted, skipping hidden files and folders; "-" is standard
    input (read here, once). Returns the inputs and the error messages for
    paths that do not exist or directories without a matching file.
    """
    inputs: list[Input] = []
    errors: list[str] = []
    stdin_used = False
    for argument in arguments:
        if argument == STDIN:
            if stdin_used:
                errors.append("-: standard input can be given only once")
                continue
            stdin_used = True
            inputs.append(Input("<stdin>", None, read_stdin()))
            continue
        path = Path(argument)
        if path.is_dir():
            found = sorted(find_files(path, patterns))
            if not found:
                wanted = " or ".join(patterns)
                errors.append(f"{argument}: no {wanted} files in this directory")
            inputs.extend(Input(str(file), str(file), None, str(file.relative_to(path))) for file in found)
        elif path.exists():
            inputs.append(Input(argument, argument, None, path.name))
        else:
            errors.append(f"{argument}: no such file or directory")
    return inputs, errors


def find_files(root: Path, patterns: tuple[str, ...]) -> list[Path]:
    found = []
    for path in root.rglob("*"):
        relative = path.relative_to(root)
        if any(part.startswith(".") for part in relative.parts):
            continue
        if path.is_file() and any(fnmatch(path.name, pattern) for pattern in patterns):
            found.append(path)
    return found


def read_stdin() -> str:
    data = sys.stdin.buffer.read()
    return decode(data, "<stdin>")


def read_text(item: Input) -> str:
    """The text of an input; raises InputError naming the file."""
    if item.text is not None:
        return item.text
    assert item.path is not None
    try:
        data = Path(item.path).read_bytes()
    except OSError as error:
        raise InputError(f"{item.name}: cannot read: {error.strerror or error}") from None
    return decode(data, item.name)


def decode(data: bytes, name: str) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        raise InputError(
            f"{name}:{line}: not UTF-8 text (byte 0x{data[error.start]:02x} at offset {error.start}); "
            "save the file as UTF-8 and try again"
        ) from None
