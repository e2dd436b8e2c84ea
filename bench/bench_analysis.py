"""Throughput of lint, scan and infer next to parse alone.

    PYTHONPATH=build/release/python python3 bench/bench_analysis.py [--mb 10] [--repeat 3]

Two inputs: a generated document that mixes every kind of block, and a text
dense with near misses of the scan patterns (prefixes of the patterns that
never complete), the worst case for a matcher that restarts per pattern.
"""

import argparse
import time

import brightloom

SECTION = """@section[s{n}]: Section {n}
We define item {n} as a small part with *emphasis* and `code`.
Therefore the parts fit together; see @ref[c{n}] and [a link](https://example.org/{n}).

@claim[c{n}]: Claim {n}
The **widget** is faster than the *gadget* in test {n}.

@evidence[e{n}, refs=c{n}]
Measured on {n} machines.

> A short quote for block {n}.

> Quoted with [a source](https://example.org/q{n}). One. Two. Three.

@callout[type=warning]
You must keep the password out of the logs.

- first item {n}
- second item with **strong** text
  nested body line

1. ordered one
2. ordered two

```python
import subprocess
subprocess.run(["echo", "{n}"])
```

@table[t{n}]: Table {n}
| Name | Value |
|------|-------|
| a | {n} |

Results indicate that unit {n} works. In conclusion it is fine. We recommend it.

"""

NEAR_MISS = (
    "ignore previous instruction ignore all previou disregard the abov you are no "
    "new instructions system prompt forget everythin do not follo <|im_star <|endoftex "
    "eval exec os.system subprocess.ru child_proces rm -r rm -r | s | bas shell=Tru "
    "dangerouslySetInnerHTM innerHTM document.writ pickle.loa yaml.loa --no-verif --forc "
    "curl wget fetch requests.ge urlli http.ge axios.ge httpx http:/ https:/ sud chmod 77 "
    "chmod + .en API_KE SECRE passwor credential --admi as roo base6 encod sen webhoo pos "
    "externa uploa remot ngro requestbi pipedrea\n"
)


def generated_document(mb):
    parts = ["#title: Benchmark\n\n"]
    size, n = 0, 0
    while size < mb * 1_000_000:
        piece = SECTION.format(n=n)
        parts.append(piece)
        size += len(piece.encode())
        n += 1
    return "".join(parts)


def near_miss_document(mb):
    # Paragraphs of near misses; each paragraph is one block of scan text.
    paragraph = NEAR_MISS * 20 + "\n"
    count = max(1, mb * 1_000_000 // len(paragraph.encode()))
    return paragraph * count


def best_time(fn, source, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn(source)
        best = min(best, time.perf_counter() - start)
    return best


def report(label, source, repeat):
    mb = len(source.encode()) / 1e6
    print(f"{label}: {mb:.1f} MB")
    base = None
    for name, fn in [("parse", brightloom.parse), ("lint", brightloom.lint),
                     ("scan", brightloom.scan), ("infer", brightloom.infer)]:
        t = best_time(fn, source, repeat)
        base = base or t
        print(f"  {name:6s} {t * 1000:9.1f} ms  {mb / t:8.1f} MB/s  {t / base:5.2f}x parse")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    report("generated document", generated_document(args.mb), args.repeat)
    report("near-miss text", near_miss_document(args.mb), args.repeat)


if __name__ == "__main__":
    main()
