"""wek verify: check a skill folder against its signature, or a content-hash
signature; exit 1 when anything differs."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import brightloom

from wek_cli.commands import folder_signature
from wek_cli.commands.keys import public_keys, read_value, single_skill_folder
from wek_cli.failures import UsageError, describe
from wek_cli.runner import emit
from wek_cli.session import error_line, single_text
from wek_cli.sources import wek_text
from wek_cli.vocabulary import DOCUMENT_FILES, FAILED, INPUT_ERROR, OK, SIGNATURE_FILE


def run(args: argparse.Namespace) -> int:
    keys = public_keys(args)
    folder = None if args.content_hash else single_skill_folder(args)
    if folder is not None:
        return verify_folder(args, folder, keys)
    if args.signature is None and args.signature_file is None:
        raise UsageError("a content-hash signature needs --signature BASE64 or --signature-file FILE")
    signature = read_value(args.signature, args.signature_file, "signature")
    loaded = single_text(args, DOCUMENT_FILES)
    if loaded is None:
        return INPUT_ERROR
    item, text = loaded[0], wek_text(*loaded)
    emit(sys.stderr, folder_signature.CONTENT_HASH_NOTE)
    try:
        valid = any(brightloom.verify_skill(text, signature, key) for key in keys)
    except (ValueError, brightloom.InternalFault) as error:
        for message in describe(item.name, error, text, item.is_stdin):
            error_line(message)
        return INPUT_ERROR
    if valid:
        emit(sys.stdout, f"{item.name}: signature valid\n")
        return OK
    emit(sys.stdout, f"{item.name}: signature INVALID (the skill changed, or another key signed it)\n")
    return FAILED


def verify_folder(args: argparse.Namespace, folder: Path, keys: list[str]) -> int:
    if args.signature is not None:
        raise UsageError("--signature is for content-hash signatures; a folder's signature is a file "
                         f"(--signature-file, by default {SIGNATURE_FILE} in the folder)")
    try:
        return folder_signature.verify(folder, args.signature_file, keys)
    except folder_signature.FolderSignatureError as error:
        error_line(str(error))
        return INPUT_ERROR
