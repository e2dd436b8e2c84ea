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
--repeat), so other work on the machine does not inflate them.
"""

import argparse
import sys
import time
from pathlib import Path

import brightloom
import brightloom_skills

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


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.process_time()
        fn()
        times.append(time.process_time() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    body = sample_text()
    size = int(args.mb * 1024 * 1024)
    text = "---\nname: large\ndescription: A large skill.\n---\n" + (body * (size // len(body) + 1))[:size]
    doc_source = wek_source(text)

    read = best(lambda: brightloom_skills.read_skill(text), args.repeat)
    core = best(lambda: brightloom_skills.scan_skill(text, "SKILL.md", "core"), args.repeat)
    skill = best(lambda: brightloom_skills.scan_skill(text, "SKILL.md", "skill"), args.repeat)
    both = best(lambda: brightloom_skills.scan_skill(text, "SKILL.md", "all"), args.repeat)
    library = best(lambda: brightloom.scan(doc_source), args.repeat)
    parse = best(lambda: brightloom.parse(doc_source), args.repeat)

    print(f"input: {len(text) / 1e6:.2f} MB SKILL.md ({len(doc_source) / 1e6:.2f} MB as WEK), best of {args.repeat}")
    print(f"{'read_skill (reader + JSON out)':<34}{read * 1e3:9.1f} ms")
    print(f"{'scan_skill rules=core':<34}{core * 1e3:9.1f} ms")
    print(f"{'scan_skill rules=skill':<34}{skill * 1e3:9.1f} ms")
    print(f"{'scan_skill rules=all':<34}{both * 1e3:9.1f} ms")
    print(f"{'brightloom.scan (parse + scan)':<34}{library * 1e3:9.1f} ms   (parse alone {parse * 1e3:.1f} ms)")
    rules_alone, scan_alone = both - core, both - skill
    print(f"\nskill rules alone (all - core): {rules_alone * 1e3:.1f} ms; document scan alone (all - skill): "
          f"{scan_alone * 1e3:.1f} ms")
    print(f"skill rules / brightloom.scan: {rules_alone / library:.2f}x (target at most 2x)")
    if scan_alone > 0.001:  # below a millisecond the difference is noise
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
