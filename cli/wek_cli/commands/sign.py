"""wek sign: every file of a skill folder, or the content hash of the first @skill of a file."""

from __future__ import annotations

import argparse
import sys

import brightloom

from wek_cli.commands import folder_signature
from wek_cli.commands.keys import load_private_key, single_skill_folder
from wek_cli.failures import describe
from wek_cli.files import write_output
from wek_cli.runner import emit
from wek_cli.session import error_line, single_text
from wek_cli.sources import wek_text
from wek_cli.vocabulary import INPUT_ERROR, DOCUMENT_FILES, OK


def run(args: argparse.Namespace) -> int:
    folder = None if args.content_hash else single_skill_folder(args)
    key = load_private_key(args)
    if folder is not None:
        try:
            return folder_signature.sign(folder, key, args.output)
        except folder_signature.FolderSignatureError as error:
            error_line(str(error))
            return INPUT_ERROR
        finally:
            del key
    loaded = single_text(args, DOCUMENT_FILES)
    if loaded is None:
        return INPUT_ERROR
    item, text = loaded[0], wek_text(*loaded)
    try:
        signature = brightloom.sign_skill(text, key)
    except (ValueError, brightloom.InternalFault) as error:
        for message in describe(item.name, error, text, item.is_stdin):
            error_line(message)
        return INPUT_ERROR
    finally:
        del key
    if args.output:
        write_output(args.output, (signature + "\n").encode("ascii"))
    else:
        emit(sys.stdout, signature + "\n")
    return OK
