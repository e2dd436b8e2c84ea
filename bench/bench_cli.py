"""`wek lint` and `wek scan` over a tree of real skill folders, per second.

    python3 bench/bench_cli.py [--corpus DIR] [--repeat 3] [--jobs 4]

Lays out the skills-field files of the shared corpus as one folder per skill
in a temporary folder and runs the command line over the whole tree, as a
user does (`wek lint skills/`, `wek scan skills/`): in one process
(`--jobs 1`) and with worker processes (`--jobs N`). Side by side in the same
run, the route the command line offered before it read skills: every
SKILL.md imported as WEK source (`wek import --to wek -d`) and the WEK files
scanned (`wek scan`), which also goes through one process per command.
What the command line adds to the module's work shows against the time
`brightloom_skills.check_skill_folder` reports for reading and checking the
same folders in this process.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_skills import find_corpus, lay_out  # noqa: E402

import brightloom_skills  # noqa: E402

REPO = Path(__file__).resolve().parents[1]


def wek(*args: str) -> float:
    """Wall time of one `wek` run; findings (exit 1) are expected."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(REPO / "cli"), os.environ.get("PYTHONPATH", "")]))
    start = time.perf_counter()
    result = subprocess.run([sys.executable, "-m", "wek_cli", *args], capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 1):
        raise SystemExit(f"wek {' '.join(args)} failed:\n{result.stderr.decode()[-2000:]}")
    return elapsed


def best(repeat: int, *args: str) -> float:
    return min(wek(*args) for _ in range(repeat))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    field = find_corpus(args.corpus)
    with tempfile.TemporaryDirectory() as temp:
        tree = Path(temp) / "skills"
        folders = lay_out(field, tree)
        count = len(folders)
        module = {"read": 0.0, "lint": 0.0, "scan": 0.0}
        for folder in folders:
            seconds = json.loads(brightloom_skills.check_skill_folder(folder))["seconds"]
            for part in module:
                module[part] += seconds[part]
        rows = []
        for command in ("lint", "scan"):
            for jobs in (1, args.jobs):
                seconds = best(args.repeat, command, "--format", "json", "--jobs", str(jobs), str(tree))
                rows.append((f"wek {command} --jobs {jobs}", seconds))
        imported = Path(temp) / "imported"
        convert = best(args.repeat, "import", "--to", "wek", "--jobs", str(args.jobs), "-d", str(imported), str(tree))
        scan = best(args.repeat, "scan", "--format", "json", "--jobs", str(args.jobs), str(imported))
        rows.append((f"peer: wek import --to wek, then wek scan (--jobs {args.jobs})", convert + scan))

    print(f"{count} skill folders from {field}")
    print(f"{'run':58} {'seconds':>8} {'folders/s':>10}")
    for label, seconds in rows:
        print(f"{label:58} {seconds:8.3f} {count / seconds:10.1f}")
    total = sum(module.values())
    print(f"module work in one process (check_skill_folder): {total:.3f} s; "
          + ", ".join(f"{part} {100 * value / total:.0f}%" for part, value in module.items()))


if __name__ == "__main__":
    main()
