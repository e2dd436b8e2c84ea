"""Soak: a million mixed calls over every function of the module (valid and
invalid input), printing resident memory as it goes. Memory must stay flat
after the warm-up: the script fails when it grew by more than --slack MB.

    PYTHONPATH=build/dev/python python3 bench/soak.py [--calls N]
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from mixed_calls import CALLS, outcome  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE / 2**20


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--warmup", type=float, default=0.05, help="share of the calls before the baseline")
    parser.add_argument("--slack", type=float, default=8.0, help="growth in MB still taken as noise")
    args = parser.parse_args()

    checkpoints = {int(args.calls * args.warmup): "after warm-up"}
    checkpoints.update({args.calls * k // 10: f"{10 * k}%" for k in range(1, 10)})
    print(f"{len(CALLS)} kinds of call, {args.calls} calls")
    print(f"{'calls':>9}  {'rss MB':>8}  {'seconds':>8}  point")
    started = time.perf_counter()
    print(f"{0:>9}  {resident_mb():8.1f}  {0:8.1f}  start")
    baseline = None
    for n in range(1, args.calls + 1):
        outcome(CALLS[n % len(CALLS)])
        if n in checkpoints:
            rss = resident_mb()
            if checkpoints[n] == "after warm-up":
                baseline = rss
            print(f"{n:>9}  {rss:8.1f}  {time.perf_counter() - started:8.1f}  {checkpoints[n]}", flush=True)
    end = resident_mb()
    print(f"{args.calls:>9}  {end:8.1f}  {time.perf_counter() - started:8.1f}  end")
    growth = end - (baseline if baseline is not None else end)
    print(f"growth after warm-up: {growth:+.1f} MB")
    return 0 if growth <= args.slack else 1


if __name__ == "__main__":
    sys.exit(main())
