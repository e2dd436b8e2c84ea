"""wek hash: the content hash of the first @skill of each file."""

from __future__ import annotations

import argparse
import sys

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome, emit
from wek_cli.session import outcomes, start
from wek_cli.sources import AsWek
from wek_cli.vocabulary import DOCUMENT_FILES, OK


def hash_task(item: Input, text: str) -> Outcome:
    digest = brightloom.hash_skill(text)
    return Outcome(item.name, output=digest, data=digest)


def run(args: argparse.Namespace) -> int:
    current = start(args, DOCUMENT_FILES)
    several = len(current.inputs) > 1
    for _, outcome in outcomes(args, current, Guarded(AsWek(hash_task)), "wek hash"):
        if outcome.status == OK:
            emit(sys.stdout, f"{outcome.data}  {outcome.name}\n" if several else f"{outcome.data}\n")
    return current.status
