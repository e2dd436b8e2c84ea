"""Hostile input families: each runs at 256 KiB, 512 KiB and 1 MiB through the
functions it attacks, and the benchmark prints the growth exponents (log2 of
the time ratio from n to 2n and from 2n to 4n: 1.0 is linear) and the cost per
byte at 1 MiB compared with benign input of the same function (the real pages
of the article-extraction corpus for HTML, the CommonMark examples and the
reference skills for Markdown, concatenated to the same size).

A family stays here as a regression case once it is fixed; the goal is
exponents at most 1.2 and a cost per byte at most 20 times the benign one.
Times are the best of a few runs in CPU time of this process, a fast call
repeated within a run. With --instructions the same table is made from the
instructions each call executes, counted by callgrind in a child process: the
growth of the work itself, free of the machine's load and of the memory
system. The C library places a block above 32 MiB, such as a large result
string, in fresh pages from the kernel on every call (a page fault per 4 KiB),
where smaller ones reuse freed memory: a family whose result passes 32 MiB
between 512 KiB and 1 MiB of input takes a step in time there, its cost per
byte flat on both sides of it (--sizes 256,512,768,1024,1536,2048 shows it),
and its time exponent rises above its instruction exponent; where the C
library finds room for such a block in memory it already holds, there is no
step, so these exponents differ from run to run. A family whose input is one
paragraph (a bracket on each line) also costs the Markdown parser more time
per byte as the paragraph grows, though no more instructions, as it works over
the whole paragraph at once: md4c alone took 30 ns/B at 256 KiB, 36 at 1 MiB
and 51 at 2 MiB on the development machine, and 27 throughout for the same
lines as paragraphs of their own ("a bracket in each paragraph").

A second table shows output volume: inputs whose result is far larger than
they are (deep nesting indented in the JSON IR), with the size of the result
per input byte and the peak memory of a fresh process that makes it.

    PYTHONPATH=build/release/python python3 bench/hostile.py [--runs 5] [--only NAME]
        [--instructions] [--sizes 256,512,1024,...]  (sizes in KiB)
"""

import argparse
import functools
import itertools
import math
import os
import subprocess
import sys
import time
from pathlib import Path

import brightloom
import callgrind
from bench_markdown import build_document
from html_pages import corpus_dir, load_pages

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


def repeated(piece):
    return lambda size: repeat_to(size, itertools.repeat(piece))


def references(definitions):
    """Reference definitions, then one paragraph of references to them."""
    head = "".join(f"[r{k}]: /u{k}\n" for k in range(definitions)) + "\n"
    return lambda size: head + repeat_to(size - len(head), (f"[r{k % definitions}]\n" for k in itertools.count()))


HTML = ("import_html", "clean_html")
MARKDOWN = ("import_markdown",)

# name: (the functions it attacks, input of about `size` characters)
FAMILIES = {
    "distinct attributes in one tag": (HTML, one_tag("<div ", lambda k: f"a{k}=1 ", ">x</div>")),
    "data-wek-* in a marked skill": (
        HTML, one_tag('<div class="wek-skill" ', lambda k: f'data-wek-k{k}="v" ', "><p>x</p></div>")),
    "one attribute repeated": (HTML, one_tag("<div ", lambda k: "a=1 ", ">x</div>")),
    "distinct attributes in an end tag": (HTML, one_tag("<div>x</div ", lambda k: f"a{k}=1 ", ">")),
    "tags at the attribute bound": (HTML, many_tags(256)),
    "adopted links": (HTML, repeated("<b><i><a href=u>")),
    "formatting elements": (HTML, repeated("<a><b><big><code><em><font><i><nobr><s><small><strike><strong><tt><u>")),
    "fonts reopened in paragraphs": (HTML, repeated('<p><font color="red">t</p>\n')),
    "distinct formatting reopened": (HTML, one_tag("", lambda k: f"<p><b id={k}></p>x", "")),
    "distinct elements left open": (HTML, repeated("<div><span><em><section><q><ul><li><dl><dd><blockquote>")),
    "text fostered out of a table": (HTML, one_tag("<table>", lambda k: "<b>x", "</table>")),
    "tables in cells": (HTML, repeated("<table><tr><td>")),
    "nested templates": (HTML, repeated("<template>")),
    "options in a select": (HTML, one_tag("<select>", lambda k: "<option><b>x", "</select>")),
    "one huge attribute value": (HTML, one_tag('<div title="', lambda k: "x" * 64, '">x</div>')),
    "end tags adopting through blocks": (HTML, one_tag("<b>" + "<div>" * 1000, lambda k: "</b>", "")),
    "stray end tags at depth": (HTML, one_tag("<span>" * 1000, lambda k: "</b>", "")),
    "a bracket on each line": (MARKDOWN, repeated("[a]\n")),
    "a bracket in each paragraph": (MARKDOWN, repeated("[a]\n\n")),
    "an inline link on each line": (MARKDOWN, repeated("[a](b)\n")),
    "an inline image on each line": (MARKDOWN, repeated("![a](b)\n")),
    "a bracket on each quoted line": (MARKDOWN, repeated("> [a]\n")),
    "definitions, then references": (MARKDOWN, references(1000)),
}

CALLS = {
    "import_html": lambda text: brightloom.import_html(text),
    "clean_html": lambda text: brightloom.clean_html(text),
    "import_markdown": lambda text: brightloom.import_markdown(text),
}


# name: (expression of the input, the calls that make a result from it)
VOLUME = {
    "deep quotes around many emphases": ('"> " * 255 + "*a*. " * 50000',
                                         ["parse", "compile json", "import_markdown"]),
}

VOLUME_CALLS = {
    "parse": "brightloom.parse(text)",
    "compile json": 'brightloom.compile(text, "json")',
    "import_markdown": "brightloom.import_markdown(text)",
}

VOLUME_CHILD = """
import resource
import brightloom
text = {source}
out = {call}
print(len(text), len(out), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def volume(source, call):
    """Input and output size and peak resident memory (bytes) of one call in a fresh process."""
    script = VOLUME_CHILD.format(source=source, call=VOLUME_CALLS[call])
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    size, result, peak = map(int, out.split())
    return size, result, peak << 10


def print_volume(only):
    print(f"\n{'output volume':36} {'function':16} {'input':>9} {'output':>13} {'x input':>8} {'peak MB':>8}")
    for family, (source, calls) in VOLUME.items():
        if only and only not in family:
            continue
        for call in calls:
            size, result, peak = volume(source, call)
            print(f"{family:36} {call:16} {size:9} {result:13} {result / size:8.0f} {peak / 2**20:8.0f}")


def benign(name, size, pages):
    if name in MARKDOWN:
        return build_document(corpus_dir().parent, size)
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


INSTRUCTIONS_CHILD = """
import sys
sys.path.insert(0, {bench!r})
import hostile
family, kind, size, step = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
if family == "benign":
    text = hostile.benign(hostile.MARKDOWN[0] if kind == "markdown" else hostile.HTML[0], size,
                          [page for _, page in hostile.load_pages()[1]])
else:
    text = hostile.FAMILIES[family][1](size)
if step != "set-up":
    hostile.CALLS[step](text)
"""


@functools.cache
def child_instructions(family, kind, size, step):
    """Instructions of a child that makes the family's input and, if `step` is
    a function's name, calls it; "set-up" only makes the input (`kind` picks
    the benign input, so the functions of a family share one set-up child)."""
    script = INSTRUCTIONS_CHILD.format(bench=str(Path(__file__).resolve().parent))
    # The interpreter itself, not a virtual environment's link to it, runs under
    # valgrind: the child is given this process's module path to find brightloom.
    env = dict(os.environ, PYTHONHASHSEED="0", PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return callgrind.collected([os.path.realpath(sys.executable), "-c", script, family, kind, str(size), step], env)


def instructions(family, name, size):
    """Instructions of one call of `name` on the family's input of `size`
    characters: a child under callgrind that makes the input and calls, less
    one that only makes the input (the installed module has no symbols to
    count from)."""
    kind = "markdown" if name in MARKDOWN else "html"
    count = child_instructions(family, kind, size, name) - child_instructions(family, kind, size, "set-up")
    if count <= 0:
        raise SystemExit(f"no instructions counted for {name} on {family!r} at {size} characters")
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="run only the families whose name contains this")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions under callgrind instead of timing")
    parser.add_argument("--sizes", help="input sizes in KiB, comma-separated (default 256,512,1024)")
    args = parser.parse_args()
    sizes = [int(kib) << 10 for kib in args.sizes.split(",")] if args.sizes else SIZES

    if args.instructions:
        cost, unit = instructions, "M instr"
    else:
        pages = [page for _, page in load_pages()[1]]
        texts = {}

        def cost(family, name, size):
            key = (family, name in MARKDOWN, size)  # benign input differs for Markdown and HTML
            if key not in texts:
                texts[key] = benign(name, size, pages) if family == "benign" else FAMILIES[family][1](size)
            return best_time(CALLS[name], texts[key], args.runs)
        unit = "s"

    benign_cost = {name: cost("benign", name, sizes[-1]) / sizes[-1] for name in CALLS}
    last = f"{sizes[-1] >> 10} KiB {unit}"
    exponents_head = "".join(f"{'exp ' + str(k):>7}" for k in range(1, len(sizes)))
    print(f"{'family':36} {'function':15} {last:>14}{exponents_head} {'x benign':>9}")
    for family, (functions, _) in FAMILIES.items():
        if args.only and args.only not in family:
            continue
        for name in functions:
            costs = [cost(family, name, size) for size in sizes]
            exponents = "".join(f"{math.log2(b / a):7.2f}" for a, b in itertools.pairwise(costs))
            ratio = costs[-1] / sizes[-1] / benign_cost[name]
            shown = costs[-1] / 1e6 if args.instructions else costs[-1]
            print(f"{family:36} {name:15} {shown:14.3f}{exponents} {ratio:9.1f}")
    if not args.instructions:
        print_volume(args.only)


if __name__ == "__main__":
    main()
