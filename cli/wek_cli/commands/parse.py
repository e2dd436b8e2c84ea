"""wek parse: WEK source to JSON IR."""

from __future__ import annotations

import argparse

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.sources import AsWek
from wek_cli.vocabulary import DOCUMENT_FILES


def parse_task(item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.parse(text))


def run(args: argparse.Namespace) -> int:
    return transform(args, DOCUMENT_FILES, Guarded(AsWek(parse_task)), ".json")
