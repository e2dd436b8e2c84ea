"""Times brightloom.compile to every output format on the generated 10 MB
document of bench_parse.py, printing MB/s of input, and, side by side,
cmarkgfm (GitHub's cmark, from PyPI) rendering a Markdown document of the
same size and shape to HTML: the Markdown rendering of the same document.

    PYTHONPATH=build/release/python python3 bench/bench_compile.py [--mb 10]
"""

import argparse
import sys
import time
from pathlib import Path

import brightloom

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_parse import benign_source  # noqa: E402

try:
    import cmarkgfm
except ImportError:
    cmarkgfm = None

MB = 1_000_000
FORMATS = ["json", "html", "markdown", "lml", "lml-compact", "lml-conservative",
           "lml-moderate", "lml-aggressive"]


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.process_time()
        fn()
        best = min(best, time.process_time() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=10.0)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    src = benign_source(int(args.mb * MB))
    mb = len(src.encode()) / MB
    print(f"WEK input: {mb:.1f} MB")
    for fmt in FORMATS:
        t = best_time(lambda: brightloom.compile(src, fmt), args.repeat)
        print(f"compile {fmt:18s} {t * 1000:8.1f} ms  {mb / t:7.1f} MB/s")
    html_t = best_time(lambda: brightloom.compile(src, "html"), args.repeat)
    if cmarkgfm is None:
        print("cmarkgfm not installed: no comparison")
        return
    md = brightloom.compile(src, "markdown")
    md_mb = len(md.encode()) / MB
    t = best_time(lambda: cmarkgfm.markdown_to_html(md), args.repeat)
    print(f"cmarkgfm markdown_to_html  {t * 1000:8.1f} ms  {md_mb / t:7.1f} MB/s "
          f"(on {md_mb:.1f} MB of Markdown of the same document)")
    print(f"compile html / cmark time: {html_t / t:.2f}")


if __name__ == "__main__":
    main()
