"""Leaks at the module boundary. Every kind of call in the mixed table (every
function, with valid and invalid input), repeated many times, must leave the
reference counts of its arguments as they were, must keep no Python object
alive, and must not grow the resident memory of the process that makes them."""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import brightloom
from mixed_calls import CALLS, outcome

REPEAT = 200
IDS = [f"{i}-{name}" for i, (name, _, _) in enumerate(CALLS)]


def fresh(value: object) -> object:
    """A private copy, so that its reference count is this test's alone (string
    constants and small integers are shared, and immortal from Python 3.12)."""
    if isinstance(value, str):
        return value.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")
    if isinstance(value, bytes):
        return bytes(bytearray(value))
    if isinstance(value, int) and not isinstance(value, bool):
        return int(str(value)) if abs(value) > 256 else value
    return value


def private_call(call: tuple) -> tuple:
    name, args, kwargs = call
    return name, tuple(fresh(a) for a in args), {fresh(k): fresh(v) for k, v in kwargs.items()}


def reference_counts(call: tuple) -> list[int]:
    name, args, kwargs = call
    held = [getattr(brightloom, name), *args, *kwargs.keys(), *kwargs.values()]
    return [sys.getrefcount(value) for value in held]


@pytest.mark.parametrize("call", CALLS, ids=IDS)
def test_calls_give_back_every_reference_to_their_arguments(call):
    call = private_call(call)
    outcome(call)
    before = reference_counts(call)
    for _ in range(REPEAT):
        outcome(call)
    assert reference_counts(call) == before


@pytest.mark.parametrize("call", CALLS, ids=IDS)
def test_results_and_exceptions_are_owned_by_the_caller_alone(call):
    name, args, kwargs = private_call(call)
    error = None
    try:
        result = getattr(brightloom, name)(*args, **kwargs)
    except Exception as caught:
        error = caught
    if error is not None:
        error.__traceback__ = None  # its frames hold this one
        assert (sys.getrefcount(error), sys.getrefcount(error.args)) == (2, 2)
    elif isinstance(result, tuple):
        assert [sys.getrefcount(result), sys.getrefcount(result[0]), sys.getrefcount(result[1])] == [2, 2, 2]
    elif isinstance(result, str):
        # one-character and empty strings are shared singletons
        assert len(result) <= 1 or sys.getrefcount(result) == 2
    else:
        assert isinstance(result, bool)


@pytest.mark.parametrize("call", CALLS, ids=IDS)
def test_calls_keep_no_python_objects(call):
    call = private_call(call)
    outcome(call)
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(REPEAT):
        outcome(call)
    gc.collect()
    # One object kept per call would add REPEAT blocks; allow a little noise.
    assert sys.getallocatedblocks() - before < REPEAT // 4


# The child process: each kind of call warms up, then runs CALLS_PER_KIND times;
# it prints the resident memory growth in KiB per kind of call as JSON.
CHILD = textwrap.dedent(
    """
    import json, os, sys
    sys.path.insert(0, sys.argv[1])
    from mixed_calls import CALLS, outcome

    PAGE = os.sysconf("SC_PAGE_SIZE")
    calls = int(sys.argv[2])

    def resident_kib():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * PAGE // 1024

    growth = []
    for call in CALLS:
        for _ in range(calls // 10):
            outcome(call)
        before = resident_kib()
        for _ in range(calls):
            outcome(call)
        growth.append(resident_kib() - before)
    print(json.dumps(growth))
    """
)
CALLS_PER_KIND = 2000
SLACK_KIB = 1024  # an allocator's noise; a leak of 1 KiB per call is twice this


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine; LeakSanitizer checks this build")
def test_resident_memory_stays_flat_over_many_calls():
    result = subprocess.run(
        [sys.executable, "-c", CHILD, str(Path(__file__).resolve().parent), str(CALLS_PER_KIND)],
        capture_output=True, text=True, timeout=600, check=True)
    growth = dict(zip(IDS, json.loads(result.stdout)))
    assert {key: kib for key, kib in growth.items() if kib > SLACK_KIB} == {}


# The child process: after one large result and a small one, prints the
# memory the process holds that the kernel cannot take back freely, in KiB.
LARGE_RESULT_CHILD = textwrap.dedent(
    """
    import brightloom

    def held_kib():
        fields = {}
        with open("/proc/self/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if rest.strip().endswith("kB"):
                    fields[name] = int(rest.split()[0])
        return fields["Rss"] - fields.get("LazyFree", 0)

    source = "Some *text* with a [link](u).\\n\\n" * 100_000
    small = "A paragraph.\\n"
    before = held_kib()
    for call in (brightloom.parse, brightloom.import_markdown):
        result = call(source)
        del result
        assert call(small) == call(small)
    print(held_kib() - before)
    """
)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer keeps freed memory in quarantine")
@pytest.mark.skipif(not Path("/proc/self/smaps_rollup").exists(), reason="needs Linux's smaps_rollup")
def test_a_large_result_leaves_no_memory_held():
    # The result is tens of megabytes; what stays held afterwards is a few.
    result = subprocess.run([sys.executable, "-c", LARGE_RESULT_CHILD],
                            capture_output=True, text=True, timeout=600, check=True)
    assert int(result.stdout) < 8 * 1024
