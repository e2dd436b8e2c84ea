"""Turning failures into messages that name the file and say what to do."""

from __future__ import annotations

import shlex
from collections.abc import Callable

import brightloom

from wek_cli.inputs import Input, InputError, read_text
from wek_cli.runner import Outcome
from wek_cli.vocabulary import INPUT_ERROR, LEGACY_CLOSING_LINE, LEGACY_SYNTAX_ERROR, PARSE_ERROR_PREFIX


class UsageError(Exception):
    """A problem with the command line itself (exit status 2)."""


def legacy_line(text: str) -> int | None:
    for number, line in enumerate(text.split("\n"), start=1):
        if line.strip() == LEGACY_CLOSING_LINE:
            return number
    return None


def quote_arg(text: str) -> str:
    return shlex.quote(text)


def describe(name: str, error: BaseException, text: str | None = None, is_stdin: bool = False) -> list[str]:
    """Messages for a failed call, each naming the file; parse errors say what to do."""
    message = str(error)
    if isinstance(error, ValueError) and message.startswith(PARSE_ERROR_PREFIX):
        if LEGACY_SYNTAX_ERROR in message:
            line = legacy_line(text) if text is not None else None
            where = f"{name}:{line}" if line else name
            fix = ("wek migrate-syntax - < FILE" if is_stdin
                   else f"wek migrate-syntax {quote_arg(name)}")
            return [
                f"{where}: version-1 syntax: '@end' lines are no longer accepted",
                f"{name}: run '{fix}' to rewrite it in the current syntax "
                "(closing lines '@/skill', '@/scenario'); add --check to see which files need it",
            ]
        return [f"{name}: {message}", f"{name}: fix the source at the position given and run again"]
    if isinstance(error, brightloom.InternalFault):
        return [f"{name}: internal error in brightloom, please report it: {message}"]
    return [f"{name}: {message}"]


def failed(item: Input, error: BaseException, text: str | None = None) -> Outcome:
    return Outcome(item.name, errors=describe(item.name, error, text, item.is_stdin), status=INPUT_ERROR)


class Guarded:
    """Reads the input and turns every failure of the work into messages.

    A class rather than a closure, so that worker processes can receive it.
    """

    def __init__(self, work: Callable[[Input, str], Outcome]) -> None:
        self.work = work

    def __call__(self, item: Input) -> Outcome:
        try:
            text = read_text(item)
        except InputError as error:
            return Outcome(item.name, errors=[str(error)], status=INPUT_ERROR)
        try:
            return self.work(item, text)
        except (ValueError, TypeError, brightloom.InternalFault) as error:
            return failed(item, error, text)
