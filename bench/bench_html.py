"""Times import_html and clean_html over the 181 real pages of the
article-extraction corpus, side by side with selectolax (lexbor) parse plus
text extraction and BeautifulSoup with lxml parse plus get_text.

selectolax, beautifulsoup4 and lxml are benchmark-only dependencies; a tool
that is not installed is left out. Times are the best of a few runs over all
pages, in CPU time of this process (steadier than the wall clock on a shared
machine; --wall for the latter).

    PYTHONPATH=build/release/python python3 bench/bench_html.py [--runs 3]
"""

import argparse
import time

import brightloom
from html_pages import load_pages


def tools():
    out = {
        "import_html": lambda page: brightloom.import_html(page),
        "clean_html": lambda page: brightloom.clean_html(page),
    }
    try:
        from selectolax.lexbor import LexborHTMLParser

        out["selectolax (lexbor) + text"] = lambda page: LexborHTMLParser(page).text()
    except ImportError:
        pass
    try:
        import lxml  # noqa: F401
        from bs4 import BeautifulSoup

        out["BeautifulSoup (lxml) + get_text"] = lambda page: BeautifulSoup(page, "lxml").get_text()
    except ImportError:
        pass
    return out


def best_time(fn, pages, runs, clock):
    best = float("inf")
    for _ in range(runs):
        start = clock()
        for page in pages:
            fn(page)
        best = min(best, clock() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--wall", action="store_true", help="wall-clock time instead of process CPU time")
    args = parser.parse_args()
    clock = time.perf_counter if args.wall else time.process_time

    _, named = load_pages()
    pages = [page for _, page in named]
    size = sum(len(page.encode("utf-8")) for page in pages)
    print(f"{len(pages)} pages, {size / 1e6:.1f} MB of HTML, best of {args.runs}")

    times = {name: best_time(fn, pages, args.runs, clock) for name, fn in tools().items()}
    clean = times["clean_html"]
    print(f"{'tool':34} {'seconds':>8} {'MB/s':>7} {'pages/s':>8} {'time / clean_html':>18}")
    for name, seconds in times.items():
        print(f"{name:34} {seconds:8.3f} {size / 1e6 / seconds:7.1f} {len(pages) / seconds:8.0f} {seconds / clean:18.2f}")


if __name__ == "__main__":
    main()
