"""wek sign and wek verify over a whole skill folder.

The signature file, an in-toto Statement of every file (path, size, SHA-256)
in a DSSE envelope, lives beside SKILL.md and is left out of what it signs.
"""

from __future__ import annotations

import base64
import json
import sys
from pathlib import Path

import brightloom_skills

from wek_cli.files import write_output
from wek_cli.runner import emit
from wek_cli.vocabulary import FAILED, OK, SIGNATURE_FILE

CONTENT_HASH_NOTE = ("wek verify: note: a content-hash signature covers the skill's text and its nested skill "
                     "blocks only, not its attributes, the plain blocks directly inside it or any bundled file; "
                     "sign the skill folder to cover every file\n")


class FolderSignatureError(Exception):
    """A problem that stops signing or verifying a folder (exit status 2)."""


def skill_folder(path: str) -> Path | None:
    """The skill folder a path names (the folder, or the folder of its SKILL.md); None for anything else."""
    if path == "-":
        return None
    target = Path(path)
    if target.is_dir():
        return target
    if target.name == "SKILL.md":
        return target.parent
    return None


def require_skill_md(folder: Path) -> None:
    if not (folder / "SKILL.md").is_file():
        raise FolderSignatureError(f"{folder}: no SKILL.md in this folder; sign a skill folder, "
                                   "or a *.wek file with --content-hash")


def short_id(key_id: str) -> str:
    return key_id[:16]


def sign(folder: Path, private_key: str, output: str | None) -> int:
    require_skill_md(folder)
    try:
        envelope = brightloom_skills.sign_folder(str(folder), private_key)
    except ValueError as error:
        raise FolderSignatureError(f"{folder}: {error}") from None
    target = output or str(folder / SIGNATURE_FILE)
    write_output(target, envelope.encode("utf-8"))
    statement = json.loads(_payload(envelope))
    files = len(statement["subject"])
    signer = statement["predicate"]["signer"]["keyid"]
    emit(sys.stdout, f"{target}: signed {files} file{'s' if files != 1 else ''} of {folder} "
                     f"(key {short_id(signer)})\n")
    return OK


def _payload(envelope: str) -> str:
    return base64.b64decode(json.loads(envelope)["payload"]).decode("utf-8")


def read_signature_file(path: Path) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise FolderSignatureError(f"{path}: no signature file; sign the folder first with "
                                   "'wek sign --key-file KEY FOLDER'") from None
    except (OSError, UnicodeDecodeError) as error:
        detail = error.strerror if isinstance(error, OSError) and error.strerror else "not UTF-8 text"
        raise FolderSignatureError(f"{path}: cannot read the signature: {detail}") from None


def verify(folder: Path, signature_file: str | None, public_keys: list[str]) -> int:
    envelope_path = Path(signature_file) if signature_file else folder / SIGNATURE_FILE
    envelope = read_signature_file(envelope_path)
    try:
        check = json.loads(brightloom_skills.verify_folder(str(folder), envelope, "\n".join(public_keys)))
    except ValueError as error:
        raise FolderSignatureError(f"{envelope_path}: {error}") from None
    if not check["signature_valid"]:
        emit(sys.stdout, f"{folder}: signature INVALID (no trusted key signed it, or the signature file changed)\n")
        return FAILED
    lines = [f"{folder / path}: changed since signing\n" for path in check["changed"]]
    lines += [f"{folder / path}: added since signing\n" for path in check["added"]]
    lines += [f"{folder / path}: removed since signing\n" for path in check["removed"]]
    lines += [f"{folder / item['path']}: refused: {item['reason']}\n" for item in check["refused"]]
    key = short_id(check["key_id"])
    if lines:
        emit(sys.stdout, "".join(lines))
        count = len(lines)
        emit(sys.stdout, f"{folder}: signature valid (key {key}), but {count} "
                         f"file{'s differ' if count != 1 else ' differs'} from what was signed\n")
        return FAILED
    files = check["signed_files"]
    emit(sys.stdout, f"{folder}: signature valid (key {key}); all {files} file{'s' if files != 1 else ''} match\n")
    return OK
