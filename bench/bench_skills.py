"""Whole folders of real skills per second through brightloom_skills.

    python3 bench/bench_skills.py [--corpus DIR] [--repeat 3] [--jobs 4]

Lays out the skills-field files of the shared corpus as one folder per skill
in a temporary folder, then reads, lints and scans every folder with
check_skill_folder: in one thread, and over a pool of --jobs threads (the
module releases the interpreter lock while it works). The module's own timings
give the share of time in the reader (YAML, Markdown, folder listing) and in
the checks. Peers over the same SKILL.md texts in the same run: the library's
line-based brightloom.import_skill_md, and markdown-it-py (a CommonMark parser
in Python, body tokens only) when it is installed.
"""

import argparse
import json
import os
import shutil
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import brightloom
import brightloom_skills

try:
    from markdown_it import MarkdownIt
except ImportError:  # optional peer
    MarkdownIt = None


def find_corpus(given):
    for candidate in (given, os.environ.get("BRIGHTLOOM_CORPUS"),
                      Path(__file__).resolve().parents[1].parent / "shared" / "corpus", "/work/shared/corpus"):
        if candidate and (Path(candidate) / "skills-field").is_dir():
            return Path(candidate) / "skills-field"
    raise SystemExit("skills-field corpus not found (--corpus DIR or BRIGHTLOOM_CORPUS)")


def lay_out(field: Path, root: Path):
    """One folder per skill, named after the folder the file came from."""
    folders = []
    for i, path in enumerate(sorted(field.glob("*SKILL.md"))):
        parts = path.name.split("__")
        leaf = parts[-2] if len(parts) >= 2 else f"skill-{i}"
        folder = root / f"{i:04d}" / leaf
        folder.mkdir(parents=True)
        shutil.copyfile(path, folder / "SKILL.md")
        folders.append(str(folder))
    return folders


def best(fn, repeat):
    """The best wall time of `repeat` runs, and the process CPU time of that run
    (on a busy machine the CPU time is the steadier figure)."""
    runs = []
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        result = fn()
        runs.append((time.perf_counter() - wall, time.process_time() - cpu))
    wall, cpu = min(runs)
    return wall, cpu, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    field = find_corpus(args.corpus)
    with tempfile.TemporaryDirectory() as tmp:
        folders = lay_out(field, Path(tmp))
        texts = [Path(f, "SKILL.md").read_text(encoding="utf-8", errors="replace") for f in folders]
        size = sum(len(t.encode()) for t in texts)
        n = len(folders)
        print(f"{n} skill folders, {size / 1e6:.2f} MB of SKILL.md")

        def row(label, unit, wall, cpu):
            print(f"{label:40} {n / wall:9.0f} {unit}/s wall {wall * 1e3:8.1f} ms   cpu {cpu * 1e3:8.1f} ms")

        one, one_cpu, results = best(
            lambda: [json.loads(brightloom_skills.check_skill_folder(f)) for f in folders], args.repeat)
        row("check_skill_folder, 1 thread", "folders", one, one_cpu)
        with ThreadPoolExecutor(args.jobs) as pool:
            many, many_cpu, _ = best(lambda: list(pool.map(brightloom_skills.check_skill_folder, folders)),
                                     args.repeat)
        row(f"check_skill_folder, {args.jobs} threads", "folders", many, many_cpu)
        parts = {k: sum(r["seconds"][k] for r in results) for k in ("read", "lint", "scan")}
        total = sum(parts.values())
        print(f"time inside the module: {total * 1e3:.1f} ms: " +
              ", ".join(f"{k} {v / total:.0%}" for k, v in parts.items()))

        wall, cpu, _ = best(lambda: [brightloom.import_skill_md(t) for t in texts], args.repeat)
        row("peer: brightloom.import_skill_md", "files", wall, cpu)
        if MarkdownIt:
            md = MarkdownIt("commonmark").enable("table")
            wall, cpu, _ = best(lambda: [md.parse(t) for t in texts], args.repeat)
            row("peer: markdown-it-py parse", "files", wall, cpu)
        findings = sum(len(r["scan"]) for r in results)
        diagnostics = sum(len(r["lint"]) for r in results)
        print(f"{diagnostics} lint diagnostics, {findings} scan findings")


if __name__ == "__main__":
    main()
