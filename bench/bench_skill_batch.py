"""A folder of real skills checked in one batch call, on 1 thread and on 2.

    python3 bench/bench_skill_batch.py [--corpus DIR] [--copies 3] [--repeat 5] [--jobs 2]

Lays out the skills-field files of the shared corpus as skill folders in a
temporary folder (--copies times over, so a run lasts long enough to time),
then checks all of them with brightloom_skills.check_skill_folders(jobs=1) and
(jobs=N) side by side, the runs interleaved so that a busy machine slows both
alike, and checks that both give the same results. The peer in the same run: a
Python thread pool of N threads over check_skill_folder. The figure to read is
the speed-up, 1-thread time over N-thread time; it cannot exceed the number of
idle CPUs, so run it on a quiet machine. Linux shares the CPUs between
sessions (autogroups), not threads: on a machine busy with other sessions a
run gets one session's share whatever its thread count, unless its session is
given more weight (as root):

    setsid sh -c 'echo -19 > /proc/$$/autogroup && exec python3 bench/bench_skill_batch.py'
"""

import argparse
import json
import os
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import brightloom_skills

from bench_skills import find_corpus, lay_out


def timed(fn):
    wall, cpu = time.perf_counter(), time.process_time()
    result = fn()
    return time.perf_counter() - wall, time.process_time() - cpu, result


def without_seconds(results):
    return [{k: v for k, v in r.items() if k != "seconds"} for r in results]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus")
    parser.add_argument("--copies", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()

    field = find_corpus(args.corpus)
    with tempfile.TemporaryDirectory() as tmp:
        folders = []
        for copy in range(args.copies):
            folders += lay_out(field, Path(tmp) / str(copy))
        size = sum(os.path.getsize(Path(f, "SKILL.md")) for f in folders)
        print(f"{len(folders)} skill folders, {size / 1e6:.2f} MB of SKILL.md, "
              f"{len(os.sched_getaffinity(0))} usable CPUs, os.getloadavg() {os.getloadavg()[0]:.1f}")

        runs = {
            "check_skill_folders, jobs=1": lambda: brightloom_skills.check_skill_folders(folders, jobs=1),
            f"check_skill_folders, jobs={args.jobs}":
                lambda: brightloom_skills.check_skill_folders(folders, jobs=args.jobs),
        }
        with ThreadPoolExecutor(args.jobs) as pool:
            runs[f"peer: {args.jobs} Python threads"] = lambda: json.dumps(
                [dict(json.loads(r), folder=f)
                 for f, r in zip(folders, pool.map(brightloom_skills.check_skill_folder, folders))])
            times = {label: [] for label in runs}
            results = {}
            for _ in range(args.repeat):
                for label, fn in runs.items():
                    wall, cpu, text = timed(fn)
                    times[label].append((wall, cpu))
                    results[label] = without_seconds(json.loads(text))

        (one_label, one), *others = ((label, min(t)) for label, t in times.items())
        for label, (wall, cpu) in [(one_label, one)] + others:
            print(f"{label:36} {len(folders) / wall:8.0f} folders/s   wall {wall * 1e3:8.1f} ms   "
                  f"cpu {cpu * 1e3:8.1f} ms   speed-up {one[0] / wall:5.2f}x")
        reference = results[one_label]
        same = all(r == reference for r in results.values())
        print(f"results identical: {same}")
        if not same:
            raise SystemExit(1)


if __name__ == "__main__":
    main()
