"""wek infer: JSON IR enriched with inferred semantic types."""

from __future__ import annotations

import argparse
import functools

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.sources import AsWek
from wek_cli.vocabulary import DOCUMENT_FILES


def infer_task(min_confidence: float, item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.infer(text, min_confidence))


def run(args: argparse.Namespace) -> int:
    task = Guarded(AsWek(functools.partial(infer_task, args.min_confidence)))
    return transform(args, DOCUMENT_FILES, task, ".json")
