"""wek import: Markdown, HTML and SKILL.md files as JSON IR, WEK source or an
output format."""

from __future__ import annotations

import argparse
import functools
import json
from pathlib import Path
from typing import Any

import brightloom

from wek_cli.failures import Guarded, UsageError
from wek_cli.inputs import Input
from wek_cli.runner import Outcome
from wek_cli.session import transform
from wek_cli.vocabulary import (HTML_SUFFIXES, IMPORT_FILES, IMPORT_FORMAT_ALIASES, MARKDOWN_SUFFIXES,
                                extension_of)
from wek_cli.wek_writer import document_to_wek, lossy_attributes, same_content


def import_kind(item: Input, chosen: str | None) -> str:
    if chosen:
        return IMPORT_FORMAT_ALIASES.get(chosen, chosen)
    name = Path(item.name).name.lower()
    if name == "skill.md" or name.endswith(".skill.md"):
        return "skill"
    if name.endswith(MARKDOWN_SUFFIXES):
        return "markdown"
    if name.endswith(HTML_SUFFIXES):
        return "html"
    raise ValueError("cannot tell the input format from the file name; pass --from markdown, html or skill")


def import_task(chosen: str | None, strip_chrome: bool, to: str, item: Input, text: str) -> Outcome:
    kind = import_kind(item, chosen)
    if kind == "markdown":
        ir = brightloom.import_markdown(text)
    elif kind == "html":
        ir = brightloom.clean_html(text) if strip_chrome else brightloom.import_html(text, False)
    else:
        block = brightloom.import_skill_md(text)
        if to == "json":
            return Outcome(item.name, output=block)
        ir = '{"metadata": {}, "blocks": [' + block + "]}"
    if to == "json":
        return Outcome(item.name, output=ir)
    if to == "wek":
        document = json.loads(ir)
        wek = document_to_wek(document)
        return Outcome(item.name, output=wek, errors=wek_notes(item.name, document, wek))
    return Outcome(item.name, output=brightloom.render(ir, to))


def wek_notes(name: str, document: dict[str, Any], wek: str) -> list[str]:
    """Tells where WEK source cannot say exactly what was imported."""
    notes = []
    if lossy_attributes(document):
        notes.append(f"{name}: note: WEK attribute values cannot hold ',' or ']'; "
                     "they were written as ';' and ')'")
    written = json.loads(brightloom.parse(wek))
    expected = document if "title" in document["metadata"] else dict(document, metadata=written["metadata"])
    if not same_content(dict(expected, blocks=expected["blocks"]), written):
        notes.append(f"{name}: note: some of the imported structure has no WEK spelling (for example "
                     "sections inside a skill); the text is kept, see 'wek import' in docs/cli.md")
    return notes


def run(args: argparse.Namespace) -> int:
    if args.strip_chrome and args.source_format not in (None, "html"):
        raise UsageError("--strip-chrome applies to HTML input only")
    if "-" in args.paths and args.source_format is None and args.stdin_filename is None:
        raise UsageError("standard input has no file name; pass --from markdown, html or skill, "
                         "or --stdin-filename NAME")
    task = Guarded(functools.partial(import_task, args.source_format, args.strip_chrome, args.to))
    return transform(args, IMPORT_FILES, task, extension_of(args.to))
