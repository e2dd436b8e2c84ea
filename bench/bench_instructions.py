"""Instructions per call of parse, render(json) and lint, for several builds
side by side, counted by callgrind (steady on a shared machine where seconds
are not).

Each build is the folder that holds its `brightloom` module, with a label:

    python3 bench/bench_instructions.py build/main/python:main build/dev/python:branch [--kb 1000]

The input is bench_parse's generated document (every construct). For each
build and call, a child Python runs under callgrind twice, once with the set-up
alone (import, input, one parse for the JSON IR) and once with the call after
it; the difference is the call's count. PYTHONHASHSEED is fixed so the two runs
do the same work besides the call.
"""

import argparse
import os
import sys
from pathlib import Path

import callgrind

HERE = Path(__file__).resolve().parent

CHILD = """
import sys
sys.path.insert(0, {bench!r})
import brightloom
from bench_parse import benign_source
src = benign_source({size})
ir = brightloom.parse(src)
call = sys.argv[1]
if call == "parse":
    brightloom.parse(src)
elif call == "render(json)":
    brightloom.render(ir, "json")
elif call == "lint":
    brightloom.lint(src)
"""

CALLS = ("parse", "render(json)", "lint")


def instructions(module_dir, size, call):
    env = dict(os.environ, PYTHONPATH=module_dir, PYTHONHASHSEED="0")
    return callgrind.collected([sys.executable, "-c", CHILD.format(bench=str(HERE), size=size), call], env)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", metavar="DIR:LABEL")
    parser.add_argument("--kb", type=int, default=1000, help="input size in kB (default 1000)")
    args = parser.parse_args()
    builds = [b.rsplit(":", 1) if ":" in b else (b, b) for b in args.builds]
    size = args.kb * 1000

    counts = {}
    for module_dir, label in builds:
        base = instructions(module_dir, size, "none")
        counts[label] = {call: instructions(module_dir, size, call) - base for call in CALLS}

    labels = [label for _, label in builds]
    print(f"{args.kb} kB input; instructions per call (callgrind Ir), millions")
    print(f"{'call':<14}" + "".join(f"{label:>14}" for label in labels)
          + (f"{labels[-1] + '/' + labels[0]:>18}" if len(labels) > 1 else ""))
    for call in CALLS:
        row = f"{call:<14}" + "".join(f"{counts[label][call] / 1e6:14.2f}" for label in labels)
        if len(labels) > 1:
            row += f"{counts[labels[-1]][call] / counts[labels[0]][call]:18.3f}"
        print(row)


if __name__ == "__main__":
    main()
