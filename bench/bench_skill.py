"""Cost per call of hash_skill, sign_skill and verify_skill next to their parts.

    PYTHONPATH=build/release/python python3 bench/bench_skill.py [--mb 1] [--repeat 5]

Two inputs: a typical skill (a few kilobytes) and a large one (--mb megabytes).
Beside the module's functions: parse alone, hashlib's SHA-256 of the source,
libsodium's SHA-256 of the source (through PyNaCl, when installed) and PyNaCl
signing and verifying the 71-byte hash text. The target for a large skill:
sign_skill costs no more than parse + SHA-256 of the canonical text + one
Ed25519 signature.
"""

import argparse
import hashlib
import time

import brightloom

try:
    import nacl.hash
    import nacl.signing
except ImportError:  # PyNaCl is optional here
    nacl = None

STEP = """@step[order={n}]: Step {n}
Run the **build** for part {n} with `make part-{n}` and check [the log](https://example.org/{n}).
Keep the output of step {n} for the report.
"""

HEAD = """#title: Benchmark skill

@skill[name=bench, version=3, description=Benchmark skill]: Bench
Deploy the service safely, one part at a time.
@precondition
Tests pass on main.
"""

TAIL = """@verify
Health checks are green.
@red_flag
Skipping the tests.
@/skill
"""


def skill_source(size_bytes):
    parts = [HEAD]
    size, n = len(HEAD), 1
    while size < size_bytes:
        piece = STEP.format(n=n)
        parts.append(piece)
        size += len(piece.encode())
        n += 1
    parts.append(TAIL)
    return "".join(parts)


def best_time(fn, repeat, inner):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(inner):
            fn()
        best = min(best, (time.perf_counter() - start) / inner)
    return best


def report(label, source, repeat):
    size = len(source.encode())
    inner = max(1, 200_000 // size)
    private, public = brightloom.generate_keypair()
    signature = brightloom.sign_skill(source, private)
    hash_text = brightloom.hash_skill(source).encode()
    encoded = source.encode()

    rows = [
        ("parse", lambda: brightloom.parse(source)),
        ("hash_skill", lambda: brightloom.hash_skill(source)),
        ("sign_skill", lambda: brightloom.sign_skill(source, private)),
        ("verify_skill", lambda: brightloom.verify_skill(source, signature, public)),
        ("hashlib sha256(source)", lambda: hashlib.sha256(encoded).digest()),
    ]
    if nacl is not None:
        key = nacl.signing.SigningKey.generate()
        signed = key.sign(hash_text)
        rows += [
            ("libsodium sha256(source)", lambda: nacl.hash.sha256(encoded)),
            ("PyNaCl sign(hash text)", lambda: key.sign(hash_text)),
            ("PyNaCl verify(hash text)", lambda: key.verify_key.verify(signed)),
        ]

    print(f"{label}: {size / 1000:.1f} kB")
    times = {}
    for name, fn in rows:
        times[name] = best_time(fn, repeat, inner)
        print(f"  {name:26s} {times[name] * 1e6:11.1f} us")
    if nacl is not None:
        budget = times["parse"] + times["libsodium sha256(source)"] + times["PyNaCl sign(hash text)"]
        print(f"  sign_skill / (parse + libsodium sha256 + sign): {times['sign_skill'] / budget:.2f}")
        budget = times["parse"] + times["hashlib sha256(source)"] + times["PyNaCl sign(hash text)"]
        print(f"  sign_skill / (parse + hashlib sha256 + sign):   {times['sign_skill'] / budget:.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    report("typical skill", skill_source(4_000), args.repeat)
    report("large skill", skill_source(int(args.mb * 1_000_000)), args.repeat)


if __name__ == "__main__":
    main()
