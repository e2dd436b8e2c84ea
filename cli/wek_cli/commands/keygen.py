"""wek keygen: an Ed25519 key pair; the private key into a 0600 file."""

from __future__ import annotations

import argparse
import sys

import brightloom

from wek_cli.files import write_output, write_private
from wek_cli.runner import emit
from wek_cli.session import error_line
from wek_cli.vocabulary import INPUT_ERROR, OK


def run(args: argparse.Namespace) -> int:
    private, public = brightloom.generate_keypair()
    try:
        write_private(args.key_file, private + "\n", args.force)
    except FileExistsError as error:
        error_line(str(error))
        return INPUT_ERROR
    except OSError as error:
        error_line(f"{args.key_file}: cannot write: {error.strerror or error}")
        return INPUT_ERROR
    if args.public_key_file:
        write_output(args.public_key_file, (public + "\n").encode("ascii"))
    emit(sys.stderr, f"wek keygen: private key written to {args.key_file} (mode 0600)\n")
    emit(sys.stdout, public + "\n")
    return OK
