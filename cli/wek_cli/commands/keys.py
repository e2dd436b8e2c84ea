"""Reading keys and signatures for wek sign and wek verify: never from the
command line for a private key."""

from __future__ import annotations

import argparse
import os
import stat
from pathlib import Path

from wek_cli.commands.folder_signature import skill_folder
from wek_cli.failures import UsageError
from wek_cli.session import error_line
from wek_cli.vocabulary import KEY_ENVIRONMENT


def load_private_key(args: argparse.Namespace) -> str:
    """The private key from --key-file or the environment; never from the command line."""
    if args.key_file:
        path = Path(args.key_file)
        try:
            mode = path.stat().st_mode
            text = path.read_text(encoding="ascii")
        except (OSError, UnicodeDecodeError) as error:
            detail = error.strerror if isinstance(error, OSError) and error.strerror else "not a key file"
            raise UsageError(f"{args.key_file}: cannot read the private key: {detail}") from None
        if mode & (stat.S_IRWXG | stat.S_IRWXO):
            error_line(f"{args.key_file}: warning: the private key is readable by others; run 'chmod 600 {args.key_file}'")
        return text.strip()
    value = os.environ.get(KEY_ENVIRONMENT)
    if value:
        return value.strip()
    raise UsageError(f"no private key: pass --key-file FILE or set {KEY_ENVIRONMENT}")


def read_value(value: str | None, file: str | None, what: str) -> str:
    if value is not None:
        return value.strip()
    assert file is not None
    try:
        return Path(file).read_text(encoding="ascii").strip()
    except (OSError, UnicodeDecodeError) as error:
        detail = error.strerror if isinstance(error, OSError) and error.strerror else "not Base64 text"
        raise UsageError(f"{file}: cannot read the {what}: {detail}") from None


def public_keys(args: argparse.Namespace) -> list[str]:
    """The trusted keys: each --public-key, and every line of each --public-key-file (# starts a comment)."""
    keys = [key.strip() for key in args.public_key or []]
    for file in args.public_key_file or []:
        text = read_value(None, file, "public key")
        keys += [line.strip() for line in text.splitlines() if line.strip() and not line.startswith("#")]
    if not keys:
        raise UsageError("no public key: pass --public-key-file FILE or --public-key BASE64")
    return keys


def single_skill_folder(args: argparse.Namespace) -> Path | None:
    """The skill folder a folder signature covers; None for *.wek files, signed by content hash."""
    folders = [skill_folder(path) for path in args.paths]
    if all(folder is None for folder in folders):
        return None
    if len(folders) != 1:
        raise UsageError(f"wek {args.command} takes one skill folder")
    return folders[0]
