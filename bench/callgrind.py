"""Instruction counts of a child process under callgrind, for the benchmarks'
--instructions modes: steady on a shared machine where seconds are not."""

import re
import subprocess


def collected(argv, env=None):
    """Instructions a child running `argv` executes under callgrind."""
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                         env=env, capture_output=True, text=True, check=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    if not found:
        raise SystemExit(f"callgrind printed no count:\n{run.stderr[-2000:]}")
    return int(found.group(1))
