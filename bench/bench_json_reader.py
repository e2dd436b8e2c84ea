"""Reading JSON IR: render(ir, "json") and render(ir, "html") on a large document.

    PYTHONPATH=build/release/python python3 bench/bench_json_reader.py [--mb 10] [--repeat 3]

The document is WEK source of about --mb megabytes (the example documents
repeated), parsed once; its JSON IR is the input. Reading alone is timed as
render with a format name that is not in the table: the whole document is
read into the model before the name is looked at. Beside it, in the same run:
Python's json.loads and (when installed) orjson.loads on the same text.
Target: reading JSON IR into the model at least as fast as json.loads turns
the same text into Python objects.
"""

import argparse
import json
import time
from pathlib import Path

import brightloom

try:
    import orjson
except ImportError:  # optional
    orjson = None

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def make_source(megabytes):
    parts = [p.read_text() for p in sorted(EXAMPLES.glob("*.wek"))]
    head = parts[0]
    body = "\n".join(line for part in parts for line in part.splitlines() if not line.startswith("#"))
    chunks = [head]
    size = len(head)
    while size < megabytes * 1_000_000:
        chunks.append(body)
        size += len(body) + 2
    return "\n\n".join(chunks)


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=10)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    source = make_source(args.mb)
    ir = brightloom.parse(source)
    megabytes = len(ir.encode()) / 1e6
    print(f"source {len(source.encode()) / 1e6:.1f} MB, JSON IR {megabytes:.1f} MB")

    def read_only():
        try:
            brightloom.render(ir, "no-such-format")
        except ValueError:
            pass

    runs = [
        ("read only (unknown format)", read_only),
        ('render(ir, "json") read + write', lambda: brightloom.render(ir, "json")),
        ('render(ir, "html") read + HTML', lambda: brightloom.render(ir, "html")),
        ("json.loads", lambda: json.loads(ir)),
    ]
    if orjson is not None:
        runs.append(("orjson.loads", lambda: orjson.loads(ir)))
    for name, fn in runs:
        seconds = best_of(args.repeat, fn)
        print(f"{name:36} {seconds * 1000:8.0f} ms  {megabytes / seconds:7.1f} MB/s of JSON IR")


if __name__ == "__main__":
    main()
