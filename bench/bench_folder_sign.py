"""Signing and verifying whole skill folders, next to a peer written with the
Python standard library and `cryptography`.

    .venv/bin/python bench/bench_folder_sign.py [--files 200] [--kb 8] [--repeat 5]

Two folders in a scratch directory: a typical skill (SKILL.md, a few scripts
and references) and a large one (--files files of --kb kilobytes each, in
nested folders). The peer does the same work in the same formats: walks the
folder with os.walk, hashes every file with hashlib, writes the in-toto
statement with json, signs DSSE's pre-authentication encoding with
`cryptography`'s Ed25519, and verifies by doing all of it again and comparing.
The target: brightloom_skills no slower than the peer on skill-sized
folders. libsodium's SHA-256 is portable C, while hashlib's (OpenSSL) uses the
CPU's SHA instructions where there are any, so on folders of many megabytes
the hashing floor and the peer can be faster.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import json
import os
import tempfile
import time
from pathlib import Path

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey

import brightloom
import brightloom_skills

PAYLOAD_TYPE = "application/vnd.in-toto+json"


def make_folder(root: Path, files: int, size: int) -> Path:
    root.mkdir(parents=True)
    (root / "SKILL.md").write_text("---\nname: bench\ndescription: Bench.\n---\n# Bench\n" * 20)
    block = os.urandom(size)
    for n in range(files):
        path = root / f"part{n % 7}" / f"sub{n % 3}" / f"file{n}.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(block[n % 64:] + block[:n % 64])
    return root


# --- the peer ------------------------------------------------------------------


def peer_subjects(root: Path) -> list[dict]:
    subjects = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = Path(folder) / name
            relative = path.relative_to(root).as_posix()
            if relative == "SKILL.sig.json":
                continue
            data = path.read_bytes()
            subjects.append({"name": relative, "digest": {"sha256": hashlib.sha256(data).hexdigest()},
                             "annotations": {"size": len(data)}})
    subjects.sort(key=lambda s: s["name"].encode())
    return subjects


def pae(payload: bytes) -> bytes:
    kind = PAYLOAD_TYPE.encode()
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)


def peer_sign(root: Path, key: Ed25519PrivateKey, key_id: str) -> str:
    statement = {"_type": "https://in-toto.io/Statement/v1", "subject": peer_subjects(root),
                 "predicateType": "https://brightloom.dev/skill-folder/v1",
                 "predicate": {"signer": {"keyid": key_id}, "signatureFile": "SKILL.sig.json"}}
    payload = json.dumps(statement, indent=2).encode()
    return json.dumps({"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(payload).decode(),
                       "signatures": [{"keyid": key_id, "sig": base64.b64encode(key.sign(pae(payload))).decode()}]})


def peer_verify(root: Path, envelope_text: str, key: Ed25519PublicKey) -> bool:
    envelope = json.loads(envelope_text)
    payload = base64.b64decode(envelope["payload"])
    key.verify(base64.b64decode(envelope["signatures"][0]["sig"]), pae(payload))
    signed = {s["name"]: s["digest"]["sha256"] for s in json.loads(payload)["subject"]}
    present = {s["name"]: s["digest"]["sha256"] for s in peer_subjects(root)}
    return signed == present


# --- timing --------------------------------------------------------------------


def best_time(fn, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def hash_only(root: Path) -> None:
    for folder, _, names in os.walk(root):
        for name in names:
            hashlib.sha256((Path(folder) / name).read_bytes()).digest()


def report(label: str, root: Path, repeat: int) -> None:
    private, public = brightloom.generate_keypair()
    peer_key = Ed25519PrivateKey.from_private_bytes(base64.b64decode(private))
    peer_public = peer_key.public_key()
    key_id = brightloom_skills.key_id(public)
    ours = brightloom_skills.sign_folder(str(root), private)
    theirs = peer_sign(root, peer_key, key_id)
    assert json.loads(brightloom_skills.verify_folder(str(root), ours, public))["signature_valid"]
    assert peer_verify(root, theirs, peer_public)

    total = sum(p.stat().st_size for p in root.rglob("*") if p.is_file())
    files = sum(1 for p in root.rglob("*") if p.is_file())
    print(f"\n{label}: {files} files, {total / 1024:.0f} KiB")
    rows = [
        ("hashlib over every file (floor)", lambda: hash_only(root)),
        ("brightloom_skills.sign_folder", lambda: brightloom_skills.sign_folder(str(root), private)),
        ("peer sign (hashlib + cryptography)", lambda: peer_sign(root, peer_key, key_id)),
        ("brightloom_skills.verify_folder", lambda: brightloom_skills.verify_folder(str(root), ours, public)),
        ("peer verify", lambda: peer_verify(root, theirs, peer_public)),
    ]
    for name, fn in rows:
        seconds = best_time(fn, repeat)
        print(f"  {name:38} {seconds * 1e3:9.3f} ms  {total / seconds / 1e6:8.1f} MB/s")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--kb", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        report("typical skill", make_folder(Path(scratch) / "typical", 6, 2048), args.repeat)
        report("large skill", make_folder(Path(scratch) / "large", args.files, args.kb * 1024), args.repeat)


if __name__ == "__main__":
    main()
