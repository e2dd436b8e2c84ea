"""Calls from several Python threads give the serial results, and the module
stays usable after every kind of exception it raises."""

import threading

import pytest

import brightloom
from mixed_calls import CALLS, DOCUMENT, SKILL, outcome

THREADS = 8
ROUNDS = 3


def test_every_call_has_its_expected_kind_of_outcome():
    outcomes = [outcome(call) for call in CALLS]
    raised = {o[1] for o in outcomes if o[0] == "raised"}
    assert {"ValueError", "TypeError", "UnicodeEncodeError", "OverflowError"} <= raised
    verified = [o[1] for call, o in zip(CALLS, outcomes) if call[0] == "verify_skill" and o[0] == "returned"]
    assert True in verified and False in verified


def test_threads_get_the_serial_results():
    serial = [outcome(call) for call in CALLS]
    results = [None] * THREADS
    start = threading.Barrier(THREADS)

    def work(index):
        start.wait()
        # Each thread starts at a different call so that different functions overlap.
        order = [(index + k) % len(CALLS) for k in range(len(CALLS))] * ROUNDS
        results[index] = [(k, outcome(CALLS[k])) for k in order]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for per_thread in results:
        assert per_thread is not None
        for k, got in per_thread:
            assert got == serial[k], CALLS[k][0]


class Exploding:
    """Raises from the conversions the module asks for."""

    def __float__(self):
        raise ZeroDivisionError("from __float__")



@pytest.mark.parametrize("call, error", [
    (lambda: brightloom.parse("@skill\n@end\n"), ValueError),
    (lambda: brightloom.parse(None), TypeError),
    (lambda: brightloom.parse(), TypeError),
    (lambda: brightloom.parse("x", source="y"), TypeError),
    (lambda: brightloom.parse("\udc80"), UnicodeEncodeError),
    (lambda: brightloom.infer("x", 10 ** 1000), OverflowError),
    (lambda: brightloom.infer("x", Exploding()), ZeroDivisionError),
    (lambda: brightloom.render("[" * 500, "html"), ValueError),
    (lambda: brightloom.sign_skill(SKILL, "!" * 44), ValueError),
    (lambda: brightloom.verify_skill(SKILL, "AAAA", "AAAA"), ValueError),
])
def test_module_stays_usable_after_an_exception(call, error):
    expected = brightloom.compile(DOCUMENT, "html")
    for _ in range(3):
        with pytest.raises(error):
            call()
        assert brightloom.compile(DOCUMENT, "html") == expected
        assert brightloom.hash_skill(SKILL).startswith("sha256:")


def test_probe_faults_leave_the_module_usable():
    probe = pytest.importorskip("_brightloom_probe")
    expected = brightloom.parse(DOCUMENT)
    with pytest.raises(MemoryError):
        probe.fault("bad_alloc")
    with pytest.raises(probe.InternalFault):
        probe.fault("logic")
    assert brightloom.parse(DOCUMENT) == expected
