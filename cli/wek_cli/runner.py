"""Running one task per input, in several processes when it pays, with a
progress bar on a terminal."""

from __future__ import annotations

import os
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from dataclasses import dataclass, field
from typing import IO, Any, TypeVar

from wek_cli.inputs import Input

# Fewer files than this are done in this process: starting workers costs more
# than the work.
MIN_FILES_FOR_WORKERS = 8
# Chunks per worker process: enough to balance uneven files, few enough to
# keep the round trips cheap.
CHUNKS_PER_WORKER = 4
# The bar appears only when a run has taken this long.
PROGRESS_DELAY = 0.5


@dataclass
class Outcome:
    """What a task produced for one input."""

    name: str
    output: str = ""  # the result text (written to stdout or to a file)
    errors: list[str] = field(default_factory=list)  # messages for stderr, each naming the file
    status: int = 0  # 0 fine, 1 findings / would change / invalid, 2 input error
    data: Any = None  # command-specific values (lint results, hashes, ...)
    target: str | None = None  # where --output-dir puts the result, below DIR, when the task names it


def default_jobs() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


T = TypeVar("T")


class Progress:
    """A one-line bar on stderr, drawn only on a terminal and only once the
    run has lasted a moment."""

    def __init__(self, total: int, label: str, stream: IO[str] | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.total = total
        self.label = label
        self.done = 0
        self.start = time.monotonic()
        self.last_draw = 0.0
        self.drawn = False
        self.enabled = total > 1 and self.stream.isatty() and os.environ.get("TERM") != "dumb"

    def advance(self) -> None:
        self.done += 1
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.start < PROGRESS_DELAY or (now - self.last_draw < 0.1 and self.done < self.total):
            return
        self.last_draw = now
        width = 30
        filled = width * self.done // self.total
        bar = "#" * filled + "-" * (width - filled)
        self.stream.write(f"\r{self.label} [{bar}] {self.done}/{self.total}\x1b[K")
        self.stream.flush()
        self.drawn = True

    def clear(self) -> None:
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False


def run_chunk(task: Callable[[Input], T], chunk: list[Input]) -> list[T]:
    return [task(item) for item in chunk]


def run(
    task: Callable[[Input], T],
    inputs: Sequence[Input],
    jobs: int,
    label: str,
) -> Iterator[T]:
    """Yields task(input) for every input, in input order.

    With enough files and more than one job the tasks run in a pool of worker
    processes; `task` must then be a picklable top-level function (or a
    functools.partial of one).
    """
    global _active
    progress = Progress(len(inputs), label)
    _active = progress
    try:
        if jobs <= 1 or len(inputs) < MIN_FILES_FOR_WORKERS:
            for item in inputs:
                result = task(item)
                progress.advance()
                yield result
            return
        # Tasks go out in chunks: one round trip per file would cost more than
        # linting a typical file.
        size = max(1, -(-len(inputs) // (jobs * CHUNKS_PER_WORKER)))
        chunks = [list(inputs[start:start + size]) for start in range(0, len(inputs), size)]
        with ProcessPoolExecutor(max_workers=min(jobs, len(chunks))) as pool:
            futures: list[Future[list[T]]] = [pool.submit(run_chunk, task, chunk) for chunk in chunks]
            remaining = set(futures)
            index = 0
            while index < len(futures):
                if not futures[index].done():
                    # Wait for any chunk, so the bar moves while results are handed out in order.
                    finished, remaining = wait(remaining, return_when=FIRST_COMPLETED)
                    for future in finished:
                        for _ in range(len(chunks[futures.index(future)])):
                            progress.advance()
                    continue
                yield from futures[index].result()
                index += 1
    finally:
        progress.clear()
        _active = None


_active: Progress | None = None


def emit(stream: IO[str], text: str) -> None:
    """Writes text to stdout or stderr, first taking the progress bar off the
    terminal line (it is drawn again on the next step)."""
    if _active is not None:
        _active.clear()
    stream.write(text)
