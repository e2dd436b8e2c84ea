"""One module per command; HANDLERS maps each command name to its `run`."""

from __future__ import annotations

import argparse
from collections.abc import Callable

from wek_cli.commands import compile as compile_
from wek_cli.commands import config as config_
from wek_cli.commands import (export_skill, import_, infer, keygen, lint, migrate_syntax, parse, render, scan, sign,
                              verify)
from wek_cli.commands import hash as hash_

Handler = Callable[[argparse.Namespace], int]

HANDLERS: dict[str, Handler] = {
    "parse": parse.run,
    "compile": compile_.run,
    "render": render.run,
    "infer": infer.run,
    "import": import_.run,
    "export-skill": export_skill.run,
    "lint": lint.run,
    "scan": scan.run,
    "hash": hash_.run,
    "keygen": keygen.run,
    "sign": sign.run,
    "verify": verify.run,
    "migrate-syntax": migrate_syntax.run,
    "config": config_.run,
}
