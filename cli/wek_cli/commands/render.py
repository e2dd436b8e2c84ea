"""wek render: JSON IR to an output format."""

from __future__ import annotations

import argparse
import functools

import brightloom

from wek_cli.failures import Guarded
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.vocabulary import JSON_FILES, extension_of


def as_document(text: str) -> str:
    """One block, as `wek import` gives for a SKILL.md, wrapped as a document."""
    stripped = text.lstrip()
    if stripped.startswith("{") and stripped[1:].lstrip().startswith('"kind"'):
        return '{"metadata": {}, "blocks": [' + text + "]}"
    return text


def render_task(to: str, item: Input, text: str) -> Outcome:
    return Outcome(item.name, output=brightloom.render(as_document(text), to))


def run(args: argparse.Namespace) -> int:
    task = Guarded(functools.partial(render_task, args.to))
    return transform(args, JSON_FILES, task, extension_of(args.to))
