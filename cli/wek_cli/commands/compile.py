"""wek compile: WEK source to an output format."""

from __future__ import annotations

import argparse
import functools

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.sources import AsWek
from wek_cli.vocabulary import DOCUMENT_FILES, extension_of


def compile_task(to: str, item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.compile(text, to))


def run(args: argparse.Namespace) -> int:
    task = Guarded(AsWek(functools.partial(compile_task, args.to)))
    return transform(args, DOCUMENT_FILES, task, extension_of(args.to))
