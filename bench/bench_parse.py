"""Times brightloom.parse on a generated 10 MB document that uses every
construct and on 1 MB of each hostile pattern (unmatched openers).

For each input it prints the input and JSON IR throughput of parse, and, side
by side, the time orjson takes merely to write the same tree with the same
indentation (orjson.dumps(json.loads(parse(src)), option=OPT_INDENT_2)).
Times are the best of a few runs, in CPU time of this process by default
(steadier than the wall clock on a shared machine; --wall for the latter).

    PYTHONPATH=build/release/python python3 bench/bench_parse.py [--mb 10] [--hostile-mb 1]
"""

import argparse
import json
import time

import brightloom

try:
    import orjson
except ImportError:  # the comparison column stays empty
    orjson = None

MB = 1_000_000

# One stretch of source with every block and inline construct; {n} varies the
# text so that repeated stretches are not byte-identical.
STRETCH = """\
@section[id=s{n}]: Section {n} with **strong** and *emphasis*
Opening text of section {n}, with `code`, a [link](https://example.com/{n}) and ~a note~.

A paragraph with **bold *nested* text**, an image ![alt {n}](img/{n}.png), a reference
@ref[claim-{n}] in the middle of a line, \\*escaped\\* stars and plain prose that runs on
for a while so that the paragraph has the length of real writing, about {n} things.

- first item with *emphasis*
  continued body of the first item
  - nested item {n}
- second item with `code`
-
1. ordered one
2. ordered **two**

> A quoted paragraph with a [link](u{n}).
>
> - a list inside the quote

```python
def f{n}(x):
    return x * 2  # code is verbatim: **not strong**
```

---

@claim[c{n}]: Water boils at 100 C
At sea level, measured {n} times.

@evidence[e{n}, for=c{n}]: Measurements
Thermometer readings in *degrees*.

@callout[type=warning]
Check the **pressure** first.

@code[lang=sh]
echo {n}

@table: Scores {n}
| Name | Score |
|------|-------|
| Ann | {n} |
| *Bob* | 3 |

@figure[src=fig{n}.png, alt=Figure, width=640, height=480]: A figure caption
@audio[src=a{n}.mp3, duration=12.5, mime=audio/mpeg]
@video[src=v{n}.mp4, poster=p.png]: The video

@skill[name=demo-{n}, version=1]: Demo skill {n}
Intro text for the skill.
@precondition: Inputs exist
The file is readable.
@step[id=st{n}]: Do the **first** thing
Run `tool --flag` on the input.
@verify: Output is valid
@scenario[name=edge]: Edge case
@example: Example input
Given `x`, expect `y`.
@/scenario
@red_flag: Never delete files
@output_contract: Returns JSON
@/skill

"""

HOSTILE = ["*", "**", "[", "![", "@ref[", "~", "`", "\\", "*a", "[a](", "![a]"]


def benign_source(size):
    parts, total, n = ["#title: Benchmark\n#author: bench\n\n"], 0, 0
    while total < size:
        stretch = STRETCH.format(n=n)
        parts.append(stretch)
        total += len(stretch.encode())
        n += 1
    return "".join(parts)


def hostile_source(pattern, size):
    # "x" first keeps the line a paragraph whatever the pattern.
    return "x" + pattern * (size // len(pattern))


CLOCK = time.process_time


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = CLOCK()
        fn()
        best = min(best, CLOCK() - start)
    return best


def measure(name, src, repeat):
    out = brightloom.parse(src)
    in_mb = len(src.encode()) / MB
    out_mb = len(out.encode()) / MB
    t_parse = best_time(lambda: brightloom.parse(src), repeat)
    row = f"{name:<10} {in_mb:7.2f} {t_parse * 1000:9.1f} {in_mb / t_parse:9.1f} {out_mb:8.1f} {out_mb / t_parse:9.1f}"
    if orjson is None:
        return row + "   (orjson not installed)", t_parse / in_mb
    tree = json.loads(out)
    try:
        written = orjson.dumps(tree, option=orjson.OPT_INDENT_2)
    except orjson.JSONEncodeError as e:  # orjson stops at 255 levels
        return row + f"   orjson: {e}", t_parse / in_mb
    t_orjson = best_time(lambda: orjson.dumps(tree, option=orjson.OPT_INDENT_2), repeat)
    same = "same bytes" if written.decode() == out else "differs"
    return row + f" {t_orjson * 1000:10.1f} {t_parse / t_orjson:7.2f}   ({same})", t_parse / in_mb


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mb", type=float, default=10.0, help="size of the benign document")
    ap.add_argument("--hostile-mb", type=float, default=1.0, help="size of each hostile input")
    ap.add_argument("--repeat", type=int, default=5, help="runs per input; the best is reported")
    ap.add_argument("--wall", action="store_true",
                    help="time by the wall clock instead of the process's CPU time")
    args = ap.parse_args()
    global CLOCK
    if args.wall:
        CLOCK = time.perf_counter

    print(f"{'input':<10} {'MB in':>7} {'parse ms':>9} {'MB/s in':>9} {'MB out':>8} {'MB/s out':>9}"
          f" {'orjson ms':>10} {'ratio':>7}")
    row, benign_cost = measure("benign", benign_source(int(args.mb * MB)), args.repeat)
    print(row)
    worst = 0.0
    for pattern in HOSTILE:
        row, cost = measure(repr(pattern), hostile_source(pattern, int(args.hostile_mb * MB)), args.repeat)
        worst = max(worst, cost / benign_cost)
        print(row)
    print(f"\nratio = parse time / orjson write time (target <= 1)")
    print(f"worst hostile cost per input byte: {worst:.1f}x benign")


if __name__ == "__main__":
    main()
