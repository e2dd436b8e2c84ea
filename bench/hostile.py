"""Hostile input families: each runs at 256 KiB, 512 KiB and 1 MiB through the
functions it attacks, and the benchmark prints the growth exponents (log2 of
the time ratio from n to 2n and from 2n to 4n: 1.0 is linear) and the cost per
byte at 1 MiB compared with benign input of the same function (the real pages
of the article-extraction corpus, concatenated to the same size).

A family stays here as a regression case once it is fixed; the goal is
exponents at most 1.2 and a cost per byte at most 20 times the benign one.
Times are the best of a few runs in CPU time of this process, a fast call
repeated within a run.

    PYTHONPATH=build/release/python python3 bench/hostile.py [--runs 5] [--only NAME]
"""

import argparse
import itertools
import math
import time

import brightloom
from html_pages import load_pages

SIZES = [256 << 10, 512 << 10, 1 << 20]


def repeat_to(size, pieces):
    """Concatenates pieces from the iterator until the text has `size` characters."""
    out, total = [], 0
    for piece in pieces:
        if total >= size:
            break
        out.append(piece)
        total += len(piece)
    return "".join(out)


def one_tag(head, attribute, tail):
    return lambda size: head + repeat_to(size, (attribute(k) for k in itertools.count())) + tail


def many_tags(attributes):
    tag = "<div " + " ".join(f"a{k}=1" for k in range(attributes)) + ">x</div>\n"
    return lambda size: repeat_to(size, itertools.repeat(tag))


HTML = ("import_html", "clean_html")

# name: (the functions it attacks, input of about `size` characters)
FAMILIES = {
    "distinct attributes in one tag": (HTML, one_tag("<div ", lambda k: f"a{k}=1 ", ">x</div>")),
    "data-wek-* in a marked skill": (
        HTML, one_tag('<div class="wek-skill" ', lambda k: f'data-wek-k{k}="v" ', "><p>x</p></div>")),
    "one attribute repeated": (HTML, one_tag("<div ", lambda k: "a=1 ", ">x</div>")),
    "distinct attributes in an end tag": (HTML, one_tag("<div>x</div ", lambda k: f"a{k}=1 ", ">")),
    "tags at the attribute bound": (HTML, many_tags(256)),
}

CALLS = {
    "import_html": lambda text: brightloom.import_html(text),
    "clean_html": lambda text: brightloom.clean_html(text),
}


def benign(size, pages):
    return repeat_to(size, itertools.cycle(pages))


def best_time(call, text, runs, least=0.2):
    """Seconds per call, best of `runs`; each run repeats the call until it
    takes at least `least` seconds, so that fast calls time steadily."""
    best = float("inf")
    for _ in range(runs):
        calls, start = 0, time.process_time()
        while True:
            call(text)
            calls += 1
            elapsed = time.process_time() - start
            if elapsed >= least:
                break
        best = min(best, elapsed / calls)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="run only the families whose name contains this")
    args = parser.parse_args()

    pages = [page for _, page in load_pages()[1]]
    benign_cost = {name: best_time(CALLS[name], benign(SIZES[-1], pages), args.runs) / SIZES[-1]
                   for name in CALLS}
    print(f"{'family':36} {'function':12} {'1 MiB s':>8} {'exp 1':>6} {'exp 2':>6} {'x benign':>9}")
    for family, (functions, make) in FAMILIES.items():
        if args.only and args.only not in family:
            continue
        texts = [make(size) for size in SIZES]
        for name in functions:
            times = [best_time(CALLS[name], text, args.runs) for text in texts]
            exponents = [math.log2(b / a) for a, b in itertools.pairwise(times)]
            ratio = times[-1] / len(texts[-1]) / benign_cost[name]
            print(f"{family:36} {name:12} {times[-1]:8.3f} {exponents[0]:6.2f} {exponents[1]:6.2f} {ratio:9.1f}")


if __name__ == "__main__":
    main()
