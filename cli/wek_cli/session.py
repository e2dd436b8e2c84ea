"""One run of a command over its inputs: collecting them, running the task,
reporting messages, and writing one result per input."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path

from wek_cli.failures import UsageError
from wek_cli.files import write_output
from wek_cli.inputs import Input, InputError, collect, read_text
from wek_cli.runner import Outcome, emit, run
from wek_cli.vocabulary import INPUT_ERROR, OK, SKILL_SUFFIXES


@dataclass
class Run:
    """The inputs of a command and the status gathered while it runs."""

    inputs: list[Input]
    status: int = OK

    def note(self, status: int) -> None:
        self.status = max(self.status, status)


def error_line(message: str) -> None:
    emit(sys.stderr, f"wek: {message}\n")


def start(args: argparse.Namespace, patterns: tuple[str, ...]) -> Run:
    inputs, errors = collect(args.paths, patterns, args.stdin_filename)
    for message in errors:
        error_line(message)
    current = Run(inputs)
    if errors:
        current.note(INPUT_ERROR)
    return current


def outcomes(args: argparse.Namespace, current: Run, task: Callable[[Input], Outcome],
             label: str) -> Iterator[tuple[Input, Outcome]]:
    """Runs the task over the inputs; yields each input with its outcome, in
    input order, after reporting the outcome's messages."""
    for item, outcome in zip(current.inputs, run(task, current.inputs, args.jobs, label)):
        for message in outcome.errors:
            error_line(message)
        current.note(outcome.status)
        yield item, outcome


def with_newline(text: str) -> str:
    return text if not text or text.endswith("\n") else text + "\n"


def relative_stem(path: Path) -> str:
    name = path.name
    for suffix in SKILL_SUFFIXES:
        if name.endswith(suffix):
            return name[: -len(suffix)]
    return path.stem


def mirrored(item: Input, extension: str) -> Path:
    """The path of an input's result below an output folder: its path below
    the folder it was found in, with the extension of the result."""
    relative = Path(item.relative or "stdin")
    return relative.parent / (relative_stem(relative) + extension)


def transform(args: argparse.Namespace, patterns: tuple[str, ...], task: Callable[[Input], Outcome],
              extension: str) -> int:
    """Runs a text-to-text command: one output per input, to stdout, -o FILE or -d DIR."""
    current = start(args, patterns)
    if args.output and len(current.inputs) > 1:
        raise UsageError("--output takes one input; use --output-dir for several")
    several = len(current.inputs) > 1
    written: dict[Path, str] = {}
    for item, outcome in outcomes(args, current, task, f"wek {args.command}"):
        if outcome.status == INPUT_ERROR:
            continue
        text = with_newline(outcome.output)
        if args.output_dir:
            target = Path(args.output_dir) / (outcome.target or mirrored(item, extension))
            if target in written:
                error_line(f"{item.name}: not written: {written[target]} already went to {target}")
                current.note(INPUT_ERROR)
                continue
            written[target] = item.name
            target.parent.mkdir(parents=True, exist_ok=True)
            write_output(str(target), text.encode("utf-8"))
        elif args.output:
            Path(args.output).parent.mkdir(parents=True, exist_ok=True)
            write_output(args.output, text.encode("utf-8"))
        else:
            if several:
                emit(sys.stdout, f"==> {outcome.name} <==\n")
            emit(sys.stdout, text)
    return current.status


def single_text(args: argparse.Namespace, patterns: tuple[str, ...]) -> tuple[Input, str] | None:
    """The one input of a command that takes one file, read; None after an error."""
    current = start(args, patterns)
    if current.status != OK:
        return None
    if len(current.inputs) != 1:
        raise UsageError(f"wek {args.command} takes one file")
    item = current.inputs[0]
    try:
        return item, read_text(item)
    except InputError as error:
        error_line(str(error))
        return None
