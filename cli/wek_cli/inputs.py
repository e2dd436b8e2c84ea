"""Finding the input files of a run and reading them as text."""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from fnmatch import fnmatchcase
from pathlib import Path

from wek_cli.vocabulary import SKIPPED_FOLDERS, WEK, kind_of

STDIN = "-"


class InputError(Exception):
    """A file that cannot be read as UTF-8 text; the message names the file."""


@dataclass(frozen=True)
class Input:
    """One input of a run: a file, or standard input with its text already read."""

    name: str  # as shown in messages: the path as given or found, "<stdin>" or --stdin-filename
    path: str | None  # None for standard input
    text: str | None = None  # the text of standard input
    relative: str = ""  # the path below the directory it was found in, for output folders
    kind: str = WEK  # WEK source or a SKILL.md

    @property
    def is_stdin(self) -> bool:
        return self.path is None


def collect(arguments: list[str], patterns: tuple[str, ...],
            stdin_name: str | None = None) -> tuple[list[Input], list[str]]:
    """Expands the command-line paths into inputs, in order.

    A directory stands for the files below it whose names match one of
    `patterns`, sorted, skipping hidden files and folders and node_modules;
    "-" is standard input (read here, once), named `stdin_name` when given.
    A file named twice (by two arguments, or a folder and a file in it) is
    an input once. Returns the inputs and the error messages for paths that do not exist,
    directories without a matching file and folders that cannot be searched.
    """
    inputs: list[Input] = []
    errors: list[str] = []
    stdin_used = False
    seen: set[str] = set()

    def add(item: Input) -> None:
        """Adds a file once, however often the arguments name it."""
        key = os.path.realpath(item.path) if item.path is not None else ""
        if key not in seen:
            seen.add(key)
            inputs.append(item)

    for argument in arguments:
        if argument == STDIN:
            if stdin_used:
                errors.append("-: standard input can be given only once")
                continue
            stdin_used = True
            name = stdin_name or "<stdin>"
            inputs.append(Input(name, None, read_stdin(), Path(stdin_name or "stdin").name,
                                kind_of(stdin_name or "")))
            continue
        path = Path(argument)
        if path.is_dir():
            found, unreadable, skipped = find_files(path, patterns)
            errors += [f"{folder}: cannot search this folder: {reason}; the files in it are not checked"
                       for folder, reason in unreadable]
            if not found and not unreadable:
                errors.append(f"{argument}: no {' or '.join(patterns)} files in this directory")
                if skipped:
                    errors.append(f"{argument}: hidden folders and {', '.join(sorted(SKIPPED_FOLDERS))} are not "
                                  f"searched ({len(skipped)} here, such as {skipped[0]})")
            for file in found:
                add(Input(str(file), str(file), None, str(file.relative_to(path)), kind_of(file.name)))
        elif path.exists():
            add(Input(argument, argument, None, path.name, kind_of(path.name)))
        else:
            errors.append(f"{argument}: no such file or directory")
    return inputs, errors


def find_files(root: Path, patterns: tuple[str, ...]) -> tuple[list[Path], list[tuple[str, str]], list[str]]:
    """The files below `root` that match, sorted; the folders that could not
    be read, with the reason; and the folders skipped (hidden ones and
    node_modules). Symbolic links to folders are not followed."""
    found: list[Path] = []
    unreadable: list[tuple[str, str]] = []
    skipped: list[str] = []

    def failed(error: OSError) -> None:
        unreadable.append((str(error.filename), error.strerror or str(error)))

    for folder, folders, files in os.walk(root, onerror=failed):
        kept = [name for name in folders if not name.startswith(".") and name not in SKIPPED_FOLDERS]
        skipped += [str(Path(folder) / name) for name in folders if name not in kept]
        folders[:] = kept
        for name in files:
            if not name.startswith(".") and any(fnmatchcase(name, pattern) for pattern in patterns):
                found.append(Path(folder) / name)
    return sorted(found), unreadable, skipped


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
