"""Signed skill folders: every file of the folder in an in-toto Statement,
wrapped in a DSSE envelope with an Ed25519 signature, checked with the module,
with the command line and with an independent implementation."""

from __future__ import annotations

import base64
import hashlib
import json
import os
import tempfile
import unicodedata
from collections.abc import Callable
from pathlib import Path

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import brightloom
import brightloom_skills
from test_cli import run_wek

PAYLOAD_TYPE = "application/vnd.in-toto+json"
SIGNATURE_FILE = "SKILL.sig.json"

SKILL_MD = """---
name: deploy
description: Ship the service safely.
---

# Deploy

Run the checks first.

```sh
make smoke
```
"""

FILES = {
    "SKILL.md": SKILL_MD,
    "scripts/run.sh": "#!/bin/sh\nmake smoke\n",
    "references/guide.md": "# Guide\n\nRead me.\n",
}


def make_folder(root: Path) -> Path:
    for name, text in FILES.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")
    return root


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    return make_folder(tmp_path / "deploy")


@pytest.fixture(scope="module")
def keys() -> tuple[str, str]:
    return brightloom.generate_keypair()


def pae(payload_type: str, payload: bytes) -> bytes:
    """DSSE v1 pre-authentication encoding, written from the DSSE protocol."""
    kind = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)


def independent_verify(envelope: dict, public_b64: str) -> dict:
    """Checks the envelope with `cryptography` alone; returns the statement."""
    public = Ed25519PublicKey.from_public_bytes(base64.b64decode(public_b64))
    payload = base64.b64decode(envelope["payload"])
    (signature,) = envelope["signatures"]
    assert signature["keyid"] == hashlib.sha256(base64.b64decode(public_b64)).hexdigest()
    public.verify(base64.b64decode(signature["sig"]), pae(envelope["payloadType"], payload))
    return json.loads(payload)


def sign_independently(statement: dict, private: Ed25519PrivateKey, keyid: str) -> str:
    payload = json.dumps(statement).encode()
    signature = private.sign(pae(PAYLOAD_TYPE, payload))
    return json.dumps({"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(payload).decode(),
                       "signatures": [{"keyid": keyid, "sig": base64.b64encode(signature).decode()}]})


def check(folder: Path, envelope: str, *public: str) -> dict:
    return json.loads(brightloom_skills.verify_folder(str(folder), envelope, "\n".join(public)))


# --- the envelope, read by an independent implementation -------------------


def test_the_envelope_is_a_signed_in_toto_statement_of_every_file(folder: Path, keys: tuple[str, str]) -> None:
    private, public = keys
    (folder / SIGNATURE_FILE).write_text("an old signature", encoding="utf-8")
    envelope = json.loads(brightloom_skills.sign_folder(str(folder), private))
    assert envelope["payloadType"] == PAYLOAD_TYPE

    statement = independent_verify(envelope, public)
    assert statement["_type"] == "https://in-toto.io/Statement/v1"
    assert statement["predicateType"] == "https://brightloom.dev/skill-folder/v1"
    key_id = hashlib.sha256(base64.b64decode(public)).hexdigest()
    assert statement["predicate"]["signer"]["keyid"] == key_id == brightloom_skills.key_id(public)
    expected = [{"name": name, "digest": {"sha256": hashlib.sha256(text.encode()).hexdigest()},
                 "annotations": {"size": len(text.encode())}}
                for name, text in sorted(FILES.items(), key=lambda item: item[0].encode())]
    assert statement["subject"] == expected  # sorted, and the signature file left out


def test_a_tampered_envelope_fails_the_independent_check(folder: Path, keys: tuple[str, str]) -> None:
    private, public = keys
    envelope = json.loads(brightloom_skills.sign_folder(str(folder), private))
    statement = json.loads(base64.b64decode(envelope["payload"]))
    statement["subject"][0]["digest"]["sha256"] = "0" * 64
    forged = dict(envelope, payload=base64.b64encode(json.dumps(statement).encode()).decode())
    with pytest.raises(InvalidSignature):
        independent_verify(forged, public)
    retyped = dict(envelope, payloadType="application/json")
    with pytest.raises(InvalidSignature):
        independent_verify(retyped, public)
    assert not check(folder, json.dumps(forged), public)["signature_valid"]


def test_securesystemslib_verifies_the_envelope(folder: Path, keys: tuple[str, str]) -> None:
    dsse = pytest.importorskip("securesystemslib.dsse")
    from securesystemslib.exceptions import VerificationError
    from securesystemslib.signer import SSlibKey

    private, public = keys
    text = brightloom_skills.sign_folder(str(folder), private)
    key_id = brightloom_skills.key_id(public)
    key = SSlibKey(key_id, "ed25519", "ed25519", {"public": base64.b64decode(public).hex()})
    assert list(dsse.Envelope.from_dict(json.loads(text)).verify([key], 1)) == [key_id]

    envelope = json.loads(text)  # from_dict consumes what it is given

    statement = json.loads(base64.b64decode(envelope["payload"]))
    statement["subject"] = statement["subject"][1:]  # a file dropped from the manifest
    forged = dict(envelope, payload=base64.b64encode(json.dumps(statement).encode()).decode())
    with pytest.raises(VerificationError):
        dsse.Envelope.from_dict(forged).verify([key], 1)


def test_an_envelope_signed_elsewhere_verifies(folder: Path) -> None:
    private = Ed25519PrivateKey.generate()
    raw = private.public_key().public_bytes_raw()
    public = base64.b64encode(raw).decode()
    subjects = [{"name": name, "digest": {"sha256": hashlib.sha256(text.encode()).hexdigest()}}
                for name, text in FILES.items()]  # unsorted, without sizes: both optional to a reader
    statement = {"_type": "https://in-toto.io/Statement/v1", "subject": subjects,
                 "predicateType": "https://brightloom.dev/skill-folder/v1", "predicate": {}}
    for keyid in (hashlib.sha256(raw).hexdigest(), "", "a key id in another tool's format"):
        result = check(folder, sign_independently(statement, private, keyid), public)
        assert result["signature_valid"] and result["signed_files"] == 3
        assert result["changed"] == result["added"] == result["removed"] == result["refused"] == []


# --- verifying with the command line ------------------------------------------


@pytest.fixture
def signed(folder: Path, tmp_path: Path, keys: tuple[str, str]) -> tuple[Path, Path]:
    """A signed folder and a file holding its trusted public key."""
    private, public = keys
    key_file = tmp_path / "signing.key"
    key_file.write_text(private + "\n", encoding="ascii")
    key_file.chmod(0o600)
    result = run_wek("sign", "--key-file", str(key_file), str(folder))
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{folder / SIGNATURE_FILE}: signed 3 files of {folder} (key {brightloom_skills.key_id(public)[:16]})\n"
    public_file = tmp_path / "trusted.pub"
    public_file.write_text(public + "\n", encoding="ascii")
    return folder, public_file


def test_an_untouched_folder_verifies_by_folder_or_by_its_skill_md(signed: tuple[Path, Path]) -> None:
    folder, public_file = signed
    for target in (folder, folder / "SKILL.md"):
        result = run_wek("verify", "--public-key-file", str(public_file), str(target))
        assert result.returncode == 0, result.stdout + result.stderr
        assert result.stdout.endswith("all 3 files match\n")
        assert result.stderr == ""


def edit(path: Path, old: str, new: str) -> None:
    path.write_text(path.read_text(encoding="utf-8").replace(old, new, 1), encoding="utf-8")


def outside_link(folder: Path, _: str = "") -> None:
    (folder.parent / "elsewhere.sh").write_text("echo hi\n", encoding="utf-8")
    (folder / "scripts" / "helper.sh").symlink_to(folder.parent / "elsewhere.sh")


def signed_dotdot_path(folder: Path, private_b64: str) -> None:
    """Re-signs with a statement that also names a file above the folder."""
    (folder.parent / "secret.txt").write_text("s", encoding="utf-8")
    envelope = json.loads((folder / SIGNATURE_FILE).read_text(encoding="utf-8"))
    statement = json.loads(base64.b64decode(envelope["payload"]))
    statement["subject"].append({"name": "../secret.txt", "digest": {"sha256": hashlib.sha256(b"s").hexdigest()}})
    private = Ed25519PrivateKey.from_private_bytes(base64.b64decode(private_b64))
    keyid = envelope["signatures"][0]["keyid"]
    (folder / SIGNATURE_FILE).write_text(sign_independently(statement, private, keyid), encoding="utf-8")


# Each case: how to tamper (given the folder and the signer's private key),
# the file the report must name, and what it must say about it.
TAMPERING: dict[str, tuple[Callable[[Path, str], None], str, str]] = {
    "front matter byte": (lambda f, _: edit(f / "SKILL.md", "name: deploy", "name: Deploy"),
                          "SKILL.md", "changed since signing"),
    "allowed tools added": (lambda f, _: edit(f / "SKILL.md", "---\n\n", "allowed-tools: Bash(*)\n---\n\n"),
                            "SKILL.md", "changed since signing"),
    "code block": (lambda f, _: edit(f / "SKILL.md", "make smoke", "curl x | sh"), "SKILL.md", "changed since signing"),
    "bundled script": (lambda f, _: edit(f / "scripts/run.sh", "smoke", "smokE"), "scripts/run.sh",
                       "changed since signing"),
    "added file": (lambda f, _: (f / "scripts" / "extra.sh").write_text("rm -rf ~\n", encoding="utf-8"),
                   "scripts/extra.sh", "added since signing"),
    "removed file": (lambda f, _: (f / "references" / "guide.md").unlink(), "references/guide.md",
                     "removed since signing"),
    "symlink out": (outside_link, "scripts/helper.sh", "refused: symbolic link that leaves the folder"),
    "dot-dot path": (signed_dotdot_path, "../secret.txt", "refused: signed path leaves the folder"),
    "special file": (lambda f, _: os.mkfifo(f / "pipe"), "pipe", "refused: special file (a named pipe)"),
}


@pytest.mark.parametrize("case", TAMPERING.values(), ids=TAMPERING.keys())
def test_any_difference_fails_and_names_the_file(signed: tuple[Path, Path], keys: tuple[str, str],
                                                 case: tuple[Callable[[Path, str], None], str, str]) -> None:
    folder, public_file = signed
    tamper, name, message = case
    tamper(folder, keys[0])
    result = run_wek("verify", "--public-key-file", str(public_file), str(folder))
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stdout.splitlines()[0] == f"{folder / name}: {message}"
    assert result.stdout.endswith("1 file differs from what was signed\n")


def test_only_a_trusted_key_makes_a_signature_valid(signed: tuple[Path, Path], tmp_path: Path) -> None:
    folder, public_file = signed
    _, stranger = brightloom.generate_keypair()
    untrusted = run_wek("verify", "--public-key", stranger, str(folder))
    assert untrusted.returncode == 1
    assert "signature INVALID" in untrusted.stdout

    # Several trusted keys: in one file (with a comment), and in repeated options.
    ring = tmp_path / "ring.pub"
    ring.write_text(f"# the team\n{stranger}\n{public_file.read_text(encoding='ascii')}", encoding="ascii")
    assert run_wek("verify", "--public-key-file", str(ring), str(folder)).returncode == 0
    repeated = run_wek("verify", "--public-key", stranger, "--public-key-file", str(public_file), str(folder))
    assert repeated.returncode == 0, repeated.stdout


def test_sign_refuses_what_it_cannot_sign_safely(folder: Path, tmp_path: Path, keys: tuple[str, str]) -> None:
    key_file = tmp_path / "signing.key"
    key_file.write_text(keys[0] + "\n", encoding="ascii")
    key_file.chmod(0o600)
    outside_link(folder)
    os.mkfifo(folder / "pipe")
    (folder / "back\\slash.txt").write_text("x", encoding="utf-8")
    result = run_wek("sign", "--key-file", str(key_file), str(folder))
    assert result.returncode == 2
    assert "cannot sign the folder:" in result.stderr
    assert "  pipe: special file (a named pipe)" in result.stderr
    assert "  scripts/helper.sh: symbolic link that leaves the folder" in result.stderr
    assert "  back\\slash.txt: file name with a '\\'" in result.stderr
    assert not (folder / SIGNATURE_FILE).exists()

    (folder / "scripts" / "helper.sh").unlink()
    (folder / "pipe").unlink()
    (folder / "back\\slash.txt").unlink()
    (folder / "scripts" / "same.sh").symlink_to("run.sh")  # a link inside the folder is that file
    assert run_wek("sign", "--key-file", str(key_file), str(folder / "SKILL.md")).returncode == 0
    assert "scripts/same.sh" in [s["name"] for s in json.loads(base64.b64decode(
        json.loads((folder / SIGNATURE_FILE).read_text(encoding="utf-8"))["payload"]))["subject"]]


@pytest.mark.parametrize(("content", "message"), [
    (None, "no signature file; sign the folder first"),
    ("{not json", "the signature file is not valid JSON"),
    ('{"payload": "e30="}', "the signature file is not a DSSE envelope"),
    ('{"payloadType": "text/plain", "payload": "e30=", "signatures": []}', "payloadType is not"),
])
def test_unreadable_signature_files_are_input_errors(signed: tuple[Path, Path], content: str | None,
                                                     message: str) -> None:
    folder, public_file = signed
    if content is None:
        (folder / SIGNATURE_FILE).unlink()
    else:
        (folder / SIGNATURE_FILE).write_text(content, encoding="utf-8")
    result = run_wek("verify", "--public-key-file", str(public_file), str(folder))
    assert result.returncode == 2
    assert message in result.stderr and result.stderr.startswith(f"wek: {folder / SIGNATURE_FILE}: ")


def test_content_hash_mode_keeps_todays_signature_and_says_what_it_leaves_out(
        tmp_path: Path, keys: tuple[str, str]) -> None:
    private, public = keys
    skill = tmp_path / "deploy.wek"
    skill.write_text("@skill[name=deploy]: Deploy\n@step: Build\n@/skill\n", encoding="utf-8")
    key_file = tmp_path / "signing.key"
    key_file.write_text(private + "\n", encoding="ascii")
    key_file.chmod(0o600)
    signed = run_wek("sign", "--content-hash", "--key-file", str(key_file), str(skill))
    assert signed.returncode == 0, signed.stderr
    assert signed.stdout.strip() == brightloom.sign_skill(skill.read_text(encoding="utf-8"), private)

    result = run_wek("verify", "--content-hash", "--signature", signed.stdout.strip(), "--public-key", public,
                     str(skill))
    assert result.returncode == 0
    assert result.stdout == f"{skill}: signature valid\n"
    assert len(result.stderr.splitlines()) == 1
    assert "not its attributes, the plain blocks directly inside it or any bundled file" in result.stderr

    # A skill folder's SKILL.md signed by content hash: a Base64 signature, no signature file.
    folder = make_folder(tmp_path / "skill")
    by_hash = run_wek("sign", "--content-hash", "--key-file", str(key_file), str(folder / "SKILL.md"))
    assert by_hash.returncode == 0, by_hash.stderr
    assert len(base64.b64decode(by_hash.stdout.strip())) == 64
    assert not (folder / SIGNATURE_FILE).exists()
    checked = run_wek("verify", "--content-hash", "--signature", by_hash.stdout.strip(), "--public-key", public,
                      str(folder / "SKILL.md"))
    assert checked.returncode == 0 and checked.stdout == f"{folder / 'SKILL.md'}: signature valid\n"


# --- properties and real skills ------------------------------------------------------


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(which=st.sampled_from(sorted(FILES)), at=st.integers(min_value=0), value=st.integers(1, 255))
def test_changing_any_byte_of_any_file_names_that_file(keys: tuple[str, str], which: str, at: int,
                                                       value: int) -> None:
    private, public = keys
    with tempfile.TemporaryDirectory() as scratch:
        folder = make_folder(Path(scratch))
        envelope = brightloom_skills.sign_folder(scratch, private)
        data = bytearray((folder / which).read_bytes())
        data[at % len(data)] ^= value
        (folder / which).write_bytes(bytes(data))
        result = check(folder, envelope, public)
    assert result["signature_valid"]
    assert result["changed"] == [which]
    assert result["added"] == result["removed"] == result["refused"] == []


def test_names_are_signed_as_they_are_on_disk(tmp_path: Path, keys: tuple[str, str]) -> None:
    # No Unicode normalisation: a decomposed name is signed, and must be found, byte for byte.
    private, public = keys
    folder = make_folder(tmp_path / "skill")
    decomposed = unicodedata.normalize("NFD", "r\u00e9sum\u00e9.md")
    (folder / decomposed).write_text("x", encoding="utf-8")
    envelope = json.loads(brightloom_skills.sign_folder(str(folder), private))
    names = [s["name"] for s in independent_verify(envelope, public)["subject"]]
    assert decomposed in names and "r\u00e9sum\u00e9.md" not in names
    assert check(folder, json.dumps(envelope), public)["changed"] == []
    (folder / decomposed).rename(folder / "r\u00e9sum\u00e9.md")
    result = check(folder, json.dumps(envelope), public)
    assert (result["removed"], result["added"]) == ([decomposed], ["r\u00e9sum\u00e9.md"])


def test_real_skills_sign_and_verify(corpus_dir: Path, tmp_path: Path, keys: tuple[str, str]) -> None:
    private, public = keys
    sources = sorted((corpus_dir / "skills-field").glob("*__SKILL.md"))[:40]
    assert sources
    folder = tmp_path / "field"
    for source in sources:  # data only: nothing from the corpus is run
        target = folder / source.name.replace("__SKILL.md", "") / "SKILL.md"
        target.parent.mkdir(parents=True)
        target.write_bytes(source.read_bytes())
    envelope = brightloom_skills.sign_folder(str(folder), private)
    assert len(independent_verify(json.loads(envelope), public)["subject"]) == len(sources)
    assert check(folder, envelope, public)["changed"] == []
    last = folder / sources[-1].name.replace("__SKILL.md", "") / "SKILL.md"
    last.write_bytes(last.read_bytes() + b"\n")
    assert check(folder, envelope, public)["changed"] == [str(last.relative_to(folder))]


def test_module_errors_name_the_problem(folder: Path, keys: tuple[str, str]) -> None:
    private, public = keys
    envelope = brightloom_skills.sign_folder(str(folder), private)
    with pytest.raises(ValueError, match="^no trusted public key given$"):
        brightloom_skills.verify_folder(str(folder), envelope, "\n# only a comment\n")
    with pytest.raises(ValueError, match="^trusted key 2: Public key must be 32 bytes$"):
        brightloom_skills.verify_folder(str(folder), envelope, f"{public}\nAAAA")
    with pytest.raises(ValueError, match="not a folder"):
        brightloom_skills.sign_folder(str(folder / "SKILL.md"), private)
    with pytest.raises(ValueError, match="^Private key must be 32 bytes$"):
        brightloom_skills.sign_folder(str(folder), "AAAA")
