"""wek config: the lint and scan settings in force for a path, and where each came from."""

from __future__ import annotations

import argparse
import sys

from wek_cli import config
from wek_cli.runner import emit
from wek_cli.vocabulary import OK


def run(args: argparse.Namespace) -> int:
    blocks = []
    for command in ("lint", "scan"):
        args.fail_on = args.rules = args.select = args.ignore = args.exclude = None
        settings = config.settings_for(command, args)
        blocks.append("\n".join(config.describe(settings)))
    emit(sys.stdout, "\n\n".join(blocks) + "\n")
    return OK
