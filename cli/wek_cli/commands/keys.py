"""Reading keys and signatures for wek sign and wek verify: never from the
command line for a private key."""

from __future__ import annotations

import argparse
import os
import stat
from pathlib import Path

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
