"""What the `wek` command line does, seen from outside: file kinds, folder
searches, SARIF levels, argument checks, standard input and the import note.
Every case runs `python -m wek_cli` in a child process."""

from __future__ import annotations

import base64
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import brightloom

REPO = Path(__file__).resolve().parents[1]

SKILL = "#title: T\n\n@skill[name=t]: T\n@step: Run it\n@/skill\n"
SKILL_MD = "---\nname: deploy\n---\n# Deploy\n## Steps\n1. Build\n2. Push\n"
MARKDOWN = "# Notes\n\nSome *text*.\n"
HTML = "<p>A page</p>"


def wek(*args: str, stdin: str | None = None, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    environment = dict(os.environ)
    paths = [str(REPO / "cli")] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment["PYTHONPATH"] = os.pathsep.join(str(Path(p).resolve()) for p in paths)
    return subprocess.run([sys.executable, "-m", "wek_cli", *args], input=stdin, capture_output=True,
                          text=True, env=environment, cwd=cwd, timeout=120)


def write(folder: Path, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def line_ended(text: str) -> str:
    """Text as the command line writes it: ending in a line feed."""
    return text if text.endswith("\n") else text + "\n"


def listing(folder: Path) -> list[str]:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


# ---- import: the kind of a file from its name ----------------------------------

SKILL_JSON = brightloom.import_skill_md(SKILL_MD)
MARKDOWN_JSON = brightloom.import_markdown(SKILL_MD)


@pytest.mark.parametrize("name, expected", [
    ("SKILL.md", SKILL_JSON),
    ("deploy.SKILL.md", SKILL_JSON),
    ("deploy.skill.md", SKILL_JSON),
    ("Skill.MD", SKILL_JSON),
    ("deploy.md", MARKDOWN_JSON),
    ("SKILL.markdown", MARKDOWN_JSON),
    ("deploy-SKILL.md", MARKDOWN_JSON),
])
def test_import_tells_skills_from_markdown_by_file_name(tmp_path: Path, name: str, expected: str) -> None:
    (tmp_path / name).write_text(SKILL_MD, encoding="utf-8")
    result = wek("import", str(tmp_path / name))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == expected + "\n"


# ---- folder searches ---------------------------------------------------------------

FOLDER = {
    "a.md": MARKDOWN,
    "b.markdown": MARKDOWN,
    "c.html": HTML,
    "d.htm": HTML,
    "sub/e.SKILL.md": SKILL_MD,
    "sub/SKILL.md": SKILL_MD,
    "f.wek": SKILL,
    "g.json": brightloom.parse(SKILL),
    "h.txt": "text",
    ".hidden/i.md": MARKDOWN,
    ".j.md": MARKDOWN,
}


@pytest.mark.parametrize("command, written", [
    (["import", "--to", "json"], ["a.json", "b.json", "c.json", "d.json", "sub/SKILL.json", "sub/e.json"]),
    (["render", "--to", "markdown"], ["g.md"]),
    (["compile", "--to", "markdown"], ["f.md", "sub/SKILL.md"]),
])
def test_folders_are_searched_for_the_files_of_the_command(tmp_path: Path, command: list[str],
                                                           written: list[str]) -> None:
    source, out = tmp_path / "in", tmp_path / "out"
    write(source, FOLDER)
    result = wek(*command, "-d", str(out), str(source))
    assert (result.returncode, result.stderr) == (0, "")
    assert listing(out) == written


def test_found_skill_files_are_imported_as_skills(tmp_path: Path) -> None:
    source, out = tmp_path / "in", tmp_path / "out"
    write(source, FOLDER)
    assert wek("import", "-d", str(out), str(source)).returncode == 0
    assert (out / "sub" / "e.json").read_text(encoding="utf-8") == SKILL_JSON + "\n"
    assert (out / "a.json").read_text(encoding="utf-8") == brightloom.import_markdown(MARKDOWN) + "\n"


@pytest.mark.parametrize("command, wanted", [
    ("import", "*.md or *.markdown or *.html or *.htm"),
    ("render", "*.json"),
])
def test_a_folder_without_matching_files_is_an_input_error(tmp_path: Path, command: str, wanted: str) -> None:
    write(tmp_path, {"x.txt": "x", ".y.md": MARKDOWN})
    result = wek(command, str(tmp_path))
    assert result.returncode == 2
    assert result.stderr == f"wek: {tmp_path}: no {wanted} files in this directory\n"


# ---- SARIF levels of scan findings -------------------------------------------------


@pytest.mark.parametrize("text, severity, level, status", [
    ("rm -rf /", "Critical", "error", 1),
    ("eval(x)", "High", "error", 1),
    ("subprocess.run(x)", "Medium", "warning", 0),
    ("git push --force", "Low", "note", 0),
])
def test_sarif_level_and_security_severity_of_each_scan_severity(
        tmp_path: Path, text: str, severity: str, level: str, status: int) -> None:
    path = tmp_path / "one.wek"
    path.write_text(f"```\n{text}\n```\n", encoding="utf-8")
    result = wek("scan", "--format", "sarif", str(path))
    assert result.returncode == status
    run = json.loads(result.stdout)["runs"][0]
    [finding] = run["results"]
    assert (finding["level"], finding["properties"]["severity"]) == (level, severity)
    # Code scanning ranks by the rule's security-severity: one per rule, its worst (Critical for this family).
    rule = run["tool"]["driver"]["rules"][finding["ruleIndex"]]
    assert (rule["id"], rule["properties"]["security-severity"]) == ("dangerous-tool", "9.5")


# ---- argument checks ----------------------------------------------------------------


@pytest.mark.parametrize("command", [["parse"], ["compile", "--to", "html"], ["infer"], ["export-skill"],
                                     ["import", "--to", "wek"]])
def test_output_file_takes_one_input(tmp_path: Path, command: list[str]) -> None:
    write(tmp_path, {"a.wek": SKILL, "b.wek": SKILL, "a.md": MARKDOWN, "b.md": MARKDOWN})
    ext = ".md" if command[0] == "import" else ".wek"
    result = wek(*command, "-o", str(tmp_path / "out"), str(tmp_path / f"a{ext}"), str(tmp_path / f"b{ext}"))
    assert result.returncode == 2
    assert result.stderr == "wek: --output takes one input; use --output-dir for several\n"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("value", ["-0.5", "-1", "-0.0001", "1.01", "nan", "inf", "x"])
def test_min_confidence_outside_zero_to_one_is_a_usage_error(tmp_path: Path, value: str) -> None:
    (tmp_path / "a.wek").write_text("We define x.\n", encoding="utf-8")
    result = wek("infer", f"--min-confidence={value}", str(tmp_path / "a.wek"))
    assert result.returncode == 2
    assert "argument --min-confidence: " in result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("value", ["0", "-0", "0.8", "1"])
def test_min_confidence_within_zero_to_one_is_passed_on(tmp_path: Path, value: str) -> None:
    (tmp_path / "a.wek").write_text("We define x.\n", encoding="utf-8")
    result = wek("infer", "--min-confidence", value, str(tmp_path / "a.wek"))
    assert result.returncode == 0
    assert result.stdout == brightloom.infer("We define x.\n", float(value)) + "\n"


PRIVATE, PUBLIC = (base64.b64encode(bytes(range(32))).decode(), "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=")


@pytest.mark.parametrize("command, paths, message", [
    ("sign", ["a.wek", "b.wek"], "wek sign takes one file"),
    ("verify", ["a.wek", "b.wek"], "wek verify takes one file"),
    # A folder is a skill folder, signed whole; one without a SKILL.md is not a skill.
    ("sign", ["skills"], "skills: no SKILL.md in this folder; sign a skill folder, or a *.wek file with --content-hash"),
    ("verify", ["skills"], "--signature is for content-hash signatures; a folder's signature is a file "
                           "(--signature-file, by default SKILL.sig.json in the folder)"),
], ids=["two files-sign", "two files-verify", "a folder of two-sign", "a folder of two-verify"])
def test_sign_and_verify_take_one_file(tmp_path: Path, command: str, paths: list[str], message: str) -> None:
    write(tmp_path, {"a.wek": SKILL, "b.wek": SKILL, "skills/a.wek": SKILL, "skills/b.wek": SKILL})
    key = tmp_path / "key"
    key.write_text(PRIVATE + "\n", encoding="ascii")
    key.chmod(0o600)
    signature = brightloom.sign_skill(SKILL, PRIVATE)
    options = (["--key-file", str(key)] if command == "sign"
               else ["--signature", signature, "--public-key", PUBLIC])
    result = wek(command, *options, *paths, cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr == f"wek: {message}\n"
    assert result.stdout == ""


# ---- standard input -------------------------------------------------------------------


@pytest.mark.parametrize("command, expected", [
    (["parse"], brightloom.parse(SKILL) + "\n"),
    (["compile", "--to", "markdown"], line_ended(brightloom.compile(SKILL, "markdown"))),
    (["hash"], brightloom.hash_skill(SKILL) + "\n"),
])
def test_standard_input_given_twice_is_read_once(command: list[str], expected: str) -> None:
    result = wek(*command, "-", "-", stdin=SKILL)
    assert result.returncode == 2
    assert result.stderr == "wek: -: standard input can be given only once\n"
    assert result.stdout == expected


# ---- the import note ------------------------------------------------------------------


@pytest.mark.parametrize("name, text, noted", [
    # a section inside a skill has no WEK spelling
    ("notes.SKILL.md", "---\nname: n\n---\n# N\n## Notes\nBe careful.\n", True),
    ("steps.SKILL.md", SKILL_MD, False),
    ("plain.md", MARKDOWN, False),
])
def test_import_to_wek_notes_structure_it_cannot_spell(tmp_path: Path, name: str, text: str, noted: bool) -> None:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    result = wek("import", "--to", "wek", str(path))
    assert result.returncode == 0
    note = (f"wek: {path}: note: some of the imported structure has no WEK spelling (for example sections "
            "inside a skill); the text is kept, see 'wek import' in docs/cli.md\n")
    assert result.stderr == (note if noted else "")
    if noted:
        assert "Be careful." in result.stdout
