"""`wek`: the brightloom tool chain on the command line.

Exit status: 0 success; 1 lint errors or scan findings at or above --fail-on,
an invalid signature, or files that `migrate-syntax --check` would change;
2 usage errors and inputs that cannot be read or processed.
"""

from __future__ import annotations

import os
import sys
from collections.abc import Sequence

from wek_cli.arguments import build_parser
from wek_cli.commands import HANDLERS
from wek_cli.failures import UsageError
from wek_cli.runner import emit
from wek_cli.session import error_line
from wek_cli.vocabulary import INPUT_ERROR


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        return HANDLERS[args.command](args)
    except UsageError as error:
        error_line(str(error))
        return INPUT_ERROR
    except KeyboardInterrupt:
        emit(sys.stderr, "\n")
        return 130
    except BrokenPipeError:
        # The reader went away (wek ... | head): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except OSError as error:
        error_line(f"{error.filename or ''}: {error.strerror or error}".lstrip(": "))
        return INPUT_ERROR
