"""Cost of the skill rules on a large skill, side by side with the document scan.

    .venv/bin/python bench/bench_skill_rules.py [--mb 1] [--repeat 5]

The input is real SKILL.md text (the shared corpus when present, else the
bundled examples) repeated to --mb megabytes. Measured on the same text:

  read_skill                the reader alone (cutting into text units)
  scan_skill rules=core     reader + the document scan's table over every unit
  scan_skill rules=skill    reader + the skill rules
  scan_skill rules=all      reader + both
  brightloom.scan           the library's scan of the same text as a document
                            (the text turned into WEK first, not timed)

all - core is the skill rules alone, all - skill the document scan alone.

The target: the skill rules cost at most 2x the library's scan of the same
text. Printed: the skill rules alone against the document scan alone (same
units) and against brightloom.scan (parse included). Times are CPU time of this process (best of
--repeat, the variants taken in turn each round so that drift hits all alike).

The differences of two timings are noisy on a busy machine; --instructions
counts instructions under callgrind instead (one child process per variant,
each doing the same set-up), which repeats exactly whatever else runs:

    .venv/bin/python bench/bench_skill_rules.py --instructions
"""

import argparse
import shutil
import sys
import time
from pathlib import Path

import brightloom
import brightloom_skills
import callgrind

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
from conftest import find_corpus  # noqa: E402


def sample_text() -> str:
    corpus = find_corpus()
    files = sorted((corpus / "skills-field").glob("*SKILL.md")) if corpus else []
    files = files or sorted((ROOT / "examples").rglob("SKILL.md"))
    bodies = []
    for f in files[:60]:
        text = f.read_text(encoding="utf-8", errors="replace")
        if text.startswith("---"):  # one front matter for the whole skill
            end = text.find("\n---", 3)
            text = text[end + 4 :] if end > 0 else text
        bodies.append(text)
    return "\n".join(bodies)


def variants(text: str, doc_source: str) -> dict:
    return {
        "read": lambda: brightloom_skills.read_skill(text),
        "core": lambda: brightloom_skills.scan_skill(text, "SKILL.md", "core"),
        "skill": lambda: brightloom_skills.scan_skill(text, "SKILL.md", "skill"),
        "all": lambda: brightloom_skills.scan_skill(text, "SKILL.md", "all"),
        "library": lambda: brightloom.scan(doc_source),
        "parse": lambda: brightloom.parse(doc_source),
    }


def best_times(calls: dict, repeat: int) -> dict:
    """Best CPU time of each call, the calls taken in turn each round."""
    best = dict.fromkeys(calls, float("inf"))
    for _ in range(repeat):
        for name, fn in calls.items():
            start = time.process_time()
            fn()
            best[name] = min(best[name], time.process_time() - start)
    return best


def instruction_counts(args, names) -> dict:
    """Instructions of each variant: a callgrind child per variant minus a child that only sets up."""
    counts = {}
    for name in ("setup", *names):
        counts[name] = callgrind.collected([sys.executable, __file__, "--mb", str(args.mb), "--child", name])
    return {name: (counts[name] - counts["setup"]) / 1e6 for name in names}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    body = sample_text()
    size = int(args.mb * 1024 * 1024)
    text = "---\nname: large\ndescription: A large skill.\n---\n" + (body * (size // len(body) + 1))[:size]
    doc_source = wek_source(text)
    calls = variants(text, doc_source)
    if args.child:
        if args.child != "setup":
            calls[args.child]()
        return
    if args.instructions:
        if shutil.which("valgrind") is None:
            sys.exit("--instructions needs valgrind (Debian package valgrind)")
        counted = instruction_counts(args, calls)
        report(text, doc_source, counted, "million instructions", "M instr", 1.0)
        return
    report(text, doc_source, best_times(calls, args.repeat), f"best of {args.repeat}", "ms", 1e3)


def report(text: str, doc_source: str, t: dict, how: str, unit: str, scale: float) -> None:
    read, core, skill, both = t["read"], t["core"], t["skill"], t["all"]
    library, parse = t["library"], t["parse"]

    print(f"input: {len(text) / 1e6:.2f} MB SKILL.md ({len(doc_source) / 1e6:.2f} MB as WEK), {how}")
    print(f"{'read_skill (reader + JSON out)':<34}{read * scale:9.1f} {unit}")
    print(f"{'scan_skill rules=core':<34}{core * scale:9.1f} {unit}")
    print(f"{'scan_skill rules=skill':<34}{skill * scale:9.1f} {unit}")
    print(f"{'scan_skill rules=all':<34}{both * scale:9.1f} {unit}")
    print(f"{'brightloom.scan (parse + scan)':<34}{library * scale:9.1f} {unit}   (parse alone {parse * scale:.1f})")
    rules_alone, scan_alone = both - core, both - skill
    print(f"\nskill rules alone (all - core): {rules_alone * scale:.1f} {unit}; document scan alone (all - skill): "
          f"{scan_alone * scale:.1f} {unit}")
    print(f"skill rules / brightloom.scan: {rules_alone / library:.2f}x (target at most 2x)")
    if scan_alone * scale > 1:  # below a millisecond the difference is noise
        print(f"skill rules / document scan over the same units: {rules_alone / scan_alone:.2f}x")


def wek_source(text: str) -> str:
    """The same text as a WEK document: the library's scan reads WEK source."""
    lines = ["#title: Large", ""]
    for paragraph in text.split("\n\n"):
        lines.append(paragraph.replace("\n@", "\n\\@"))
        lines.append("")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
