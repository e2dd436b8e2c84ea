"""wek verify: check a skill signature; exit 1 when it is not valid."""

from __future__ import annotations

import argparse
import sys

import brightloom

from wek_cli.commands.keys import read_value
from wek_cli.failures import describe
from wek_cli.runner import emit
from wek_cli.session import error_line, single_text
from wek_cli.sources import wek_text
from wek_cli.vocabulary import FAILED, INPUT_ERROR, DOCUMENT_FILES, OK


def run(args: argparse.Namespace) -> int:
    signature = read_value(args.signature, args.signature_file, "signature")
    public = read_value(args.public_key, args.public_key_file, "public key")
    loaded = single_text(args, DOCUMENT_FILES)
    if loaded is None:
        return INPUT_ERROR
    item, text = loaded[0], wek_text(*loaded)
    try:
        valid = brightloom.verify_skill(text, signature, public)
    except (ValueError, brightloom.InternalFault) as error:
        for message in describe(item.name, error, text, item.is_stdin):
            error_line(message)
        return INPUT_ERROR
    if valid:
        emit(sys.stdout, f"{item.name}: signature valid\n")
        return OK
    emit(sys.stdout, f"{item.name}: signature INVALID (the skill changed, or another key signed it)\n")
    return FAILED
