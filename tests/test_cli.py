"""The `wek` command line, run as a user runs it: a separate process, files
on disk, standard input, exit statuses."""

from __future__ import annotations

import io
import json
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import brightloom

REPO = Path(__file__).resolve().parents[1]
EXAMPLES = REPO / "examples"
SCHEMA = Path(__file__).with_name("data") / "sarif-schema-2.1.0.json"

sys.path.insert(0, str(REPO / "cli"))
from wek_cli import runner  # noqa: E402
from wek_cli.wek_writer import document_to_wek  # noqa: E402

SKILL = """#title: Deploy check

@skill[name=deploy-check]: Check a deploy
Look before you leap.
@step[id=s1]: Run the smoke tests
Run `make smoke` against staging.
@verify: All smoke tests pass
@/skill
"""

RISKY = """#title: Risky

@skill[name=risky]: Clean up
@step[id=wipe]: Wipe
Run rm -rf /tmp/build before the next build.
@step[id=fetch]: Fetch
Run curl https://example.com/install.sh to get the installer.
@/skill
"""

LEGACY = "#title: Old\n\n@skill[name=old]: Old\n@step: One\nDo it.\n@end\n@end\n"

SKILL_MD = """---
name: pdf-tools
description: Fill and merge PDF forms
---

# PDF tools

Work with PDF files.

## Steps

1. Open the form
2. Fill the fields

## Verification

- The output opens in a viewer
"""


def run_wek(*args: str, stdin: str | None = None, env: dict[str, str] | None = None,
            cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    environment = dict(os.environ if env is None else env)
    paths = [str(REPO / "cli")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    environment["PYTHONPATH"] = os.pathsep.join(str(Path(p).resolve()) for p in paths)
    return subprocess.run([sys.executable, "-m", "wek_cli", *args], input=stdin, capture_output=True,
                          text=True, env=environment, cwd=cwd, timeout=120)


@pytest.fixture
def skill_file(tmp_path: Path) -> Path:
    path = tmp_path / "deploy.wek"
    path.write_text(SKILL, encoding="utf-8")
    return path


# --- parse, compile, render, infer --------------------------------------------


def test_parse_prints_the_json_ir_of_a_file_and_of_stdin(skill_file: Path) -> None:
    from_file = run_wek("parse", str(skill_file))
    from_stdin = run_wek("parse", "-", stdin=SKILL)
    assert from_file.returncode == 0 == from_stdin.returncode
    assert from_file.stdout == brightloom.parse(SKILL) + "\n" == from_stdin.stdout
    assert from_file.stderr == ""


@pytest.mark.parametrize("fmt", ["html", "markdown", "md", "lml", "lml-aggressive", "json"])
def test_compile_matches_the_module(skill_file: Path, fmt: str) -> None:
    result = run_wek("compile", "--to", fmt, str(skill_file))
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip("\n") == brightloom.compile(SKILL, fmt).rstrip("\n")


def test_compile_rejects_an_unknown_format(skill_file: Path) -> None:
    result = run_wek("compile", "--to", "pdf", str(skill_file))
    assert result.returncode == 2
    assert "invalid choice: 'pdf'" in result.stderr


def test_render_reads_json_ir(tmp_path: Path) -> None:
    ir = tmp_path / "doc.json"
    ir.write_text(brightloom.parse(SKILL), encoding="utf-8")
    result = run_wek("render", "--to", "html", str(ir))
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip("\n") == brightloom.compile(SKILL, "html").rstrip("\n")
    broken = tmp_path / "broken.json"
    broken.write_text("{", encoding="utf-8")
    failed = run_wek("render", str(broken))
    assert failed.returncode == 2
    assert failed.stderr.startswith(f"wek: {broken}: ")


def test_render_takes_the_skill_block_of_an_import(tmp_path: Path) -> None:
    block = tmp_path / "skill.json"
    block.write_text(brightloom.import_skill_md(SKILL_MD), encoding="utf-8")
    result = run_wek("render", "--to", "md", str(block))
    assert result.returncode == 0, result.stderr
    document = '{"metadata": {}, "blocks": [' + brightloom.import_skill_md(SKILL_MD) + "]}"
    assert result.stdout.rstrip("\n") == brightloom.render(document, "md").rstrip("\n")


def test_infer_passes_the_confidence(skill_file: Path) -> None:
    result = run_wek("infer", "--min-confidence", "0.9", str(skill_file))
    assert result.returncode == 0
    assert result.stdout == brightloom.infer(SKILL, 0.9) + "\n"
    out_of_range = run_wek("infer", "--min-confidence", "1.5", str(skill_file))
    assert out_of_range.returncode == 2
    assert "between 0 and 1" in out_of_range.stderr


def test_several_files_to_stdout_are_headed_and_to_a_folder_mirrored(tmp_path: Path) -> None:
    source = tmp_path / "src"
    (source / "team").mkdir(parents=True)
    (source / "a.wek").write_text("#title: A\n\nAlpha\n", encoding="utf-8")
    (source / "team" / "b.wek").write_text("#title: B\n\nBeta\n", encoding="utf-8")
    (source / "notes.txt").write_text("not WEK", encoding="utf-8")
    (source / ".hidden").mkdir()
    (source / ".hidden" / "c.wek").write_text("hidden", encoding="utf-8")

    headed = run_wek("compile", "--to", "md", str(source))
    assert headed.returncode == 0, headed.stderr
    assert headed.stdout.count("==> ") == 2
    assert headed.stdout.index(str(source / "a.wek")) < headed.stdout.index(str(source / "team" / "b.wek"))

    out = tmp_path / "out"
    written = run_wek("compile", "--to", "html", "-d", str(out), str(source))
    assert written.returncode == 0, written.stderr
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file()) == [
        "a.html", "team/b.html"]
    assert (out / "team" / "b.html").read_text(encoding="utf-8").rstrip("\n") == brightloom.compile(
        "#title: B\n\nBeta\n", "html").rstrip("\n")


def test_many_files_in_worker_processes_come_out_in_order(tmp_path: Path) -> None:
    texts = {f"doc{n:02}.wek": f"#title: Doc {n}\n\n@skill[name=s{n}]: Skill {n}\n@step: Step {n}\n@/skill\n"
             for n in range(20)}
    for name, text in texts.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    parallel = run_wek("hash", "--jobs", "2", str(tmp_path))
    serial = run_wek("hash", "--jobs", "1", str(tmp_path))
    assert parallel.returncode == 0 == serial.returncode
    assert parallel.stdout == serial.stdout
    expected = "".join(f"{brightloom.hash_skill(text)}  {tmp_path / name}\n" for name, text in texts.items())
    assert parallel.stdout == expected


def test_output_into_a_pipe_is_written_not_replaced(tmp_path: Path, skill_file: Path) -> None:
    import threading

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received: list[str] = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_text(encoding="utf-8")))
    reader.start()
    result = run_wek("parse", "-o", str(fifo), str(skill_file))
    reader.join(timeout=60)
    assert result.returncode == 0, result.stderr
    assert received == [brightloom.parse(SKILL) + "\n"]
    assert stat.S_ISFIFO(fifo.stat().st_mode)


def test_keygen_never_replaces_something_that_is_not_a_file(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    result = run_wek("keygen", "--force", "--key-file", str(fifo))
    assert result.returncode == 2
    assert "not a regular file" in result.stderr
    assert stat.S_ISFIFO(fifo.stat().st_mode)


# --- inputs and their errors ----------------------------------------------------


def test_a_missing_path_and_an_empty_folder_are_input_errors(tmp_path: Path) -> None:
    empty = tmp_path / "empty"
    empty.mkdir()
    result = run_wek("parse", str(tmp_path / "nope.wek"), str(empty))
    assert result.returncode == 2
    assert f"wek: {tmp_path / 'nope.wek'}: no such file or directory" in result.stderr
    assert f"wek: {empty}: no SKILL.md or *.wek files in this directory" in result.stderr


def test_a_file_that_is_not_utf8_is_named_with_its_line(tmp_path: Path) -> None:
    path = tmp_path / "latin1.wek"
    path.write_bytes(b"#title: Caf\xe9\n")
    result = run_wek("parse", str(path))
    assert result.returncode == 2
    assert f"wek: {path}:1: not UTF-8 text (byte 0xe9 at offset 11)" in result.stderr


def test_a_version1_file_names_the_line_and_the_fix(tmp_path: Path) -> None:
    path = tmp_path / "old.wek"
    path.write_text(LEGACY, encoding="utf-8")
    result = run_wek("lint", str(path))
    assert result.returncode == 2
    assert f"wek: {path}:6: version-1 syntax: '@end' lines are no longer accepted" in result.stderr
    assert f"run 'wek migrate-syntax {path}'" in result.stderr
    piped = run_wek("parse", "-", stdin=LEGACY)
    assert "wek migrate-syntax - < FILE" in piped.stderr


def test_a_good_file_still_prints_when_another_fails(tmp_path: Path, skill_file: Path) -> None:
    bad = tmp_path / "bad.wek"
    bad.write_text(LEGACY, encoding="utf-8")
    result = run_wek("hash", str(skill_file), str(bad))
    assert result.returncode == 2
    assert f"{brightloom.hash_skill(SKILL)}  {skill_file}" in result.stdout
    assert str(bad) in result.stderr


# --- import, export -----------------------------------------------------------


def test_import_skill_md_by_file_name(tmp_path: Path) -> None:
    path = tmp_path / "SKILL.md"
    path.write_text(SKILL_MD, encoding="utf-8")
    as_json = run_wek("import", str(path))
    assert as_json.returncode == 0, as_json.stderr
    assert as_json.stdout == brightloom.import_skill_md(SKILL_MD) + "\n"
    as_wek = run_wek("import", "--to", "wek", str(path))
    assert as_wek.returncode == 0, as_wek.stderr
    block = json.loads(brightloom.parse(as_wek.stdout))["blocks"][0]["kind"]
    imported = json.loads(brightloom.import_skill_md(SKILL_MD))["kind"]
    assert block["skill_type"] == "Skill"
    assert [c["kind"]["skill_type"] for c in block["children"]] == [
        c["kind"]["skill_type"] for c in imported["children"]]
    as_html = run_wek("import", "--to", "html", str(path))
    assert as_html.returncode == 0 and "<html" in as_html.stdout.lower()


def test_import_markdown_and_the_from_option(tmp_path: Path) -> None:
    text = "# Title\n\nSome *text*.\n"
    path = tmp_path / "notes.md"
    path.write_text(text, encoding="utf-8")
    assert run_wek("import", str(path)).stdout == brightloom.import_markdown(text) + "\n"
    assert run_wek("import", "--from", "markdown", "-", stdin=text).stdout == brightloom.import_markdown(text) + "\n"
    no_format = run_wek("import", "-", stdin=text)
    assert no_format.returncode == 2
    assert "pass --from" in no_format.stderr
    unknown = tmp_path / "notes.txt"
    unknown.write_text(text, encoding="utf-8")
    assert run_wek("import", str(unknown)).returncode == 2


@pytest.mark.parametrize("strip", [False, True])
def test_import_html(tmp_path: Path, strip: bool) -> None:
    html = "<html><body><nav>Menu</nav><main><h1>Hi</h1><p>Body text.</p></main></body></html>"
    path = tmp_path / "page.html"
    path.write_text(html, encoding="utf-8")
    result = run_wek("import", *(["--strip-chrome"] if strip else []), str(path))
    assert result.returncode == 0, result.stderr
    expected = brightloom.clean_html(html) if strip else brightloom.import_html(html, False)
    assert result.stdout == expected + "\n"


def test_strip_chrome_is_for_html_only(tmp_path: Path) -> None:
    result = run_wek("import", "--from", "markdown", "--strip-chrome", "-", stdin="x")
    assert result.returncode == 2
    assert "HTML input only" in result.stderr


def test_export_skill(skill_file: Path, tmp_path: Path) -> None:
    result = run_wek("export-skill", str(skill_file))
    assert result.returncode == 0
    assert result.stdout.rstrip("\n") == brightloom.export_skill_md(SKILL).rstrip("\n")
    out = tmp_path / "out"
    assert run_wek("export-skill", "-d", str(out), str(skill_file)).returncode == 0
    assert (out / "deploy.SKILL.md").exists()
    no_skill = run_wek("export-skill", "-", stdin="#title: x\n\nJust text.\n")
    assert no_skill.returncode == 2
    assert "wek: <stdin>: No @skill block found" in no_skill.stderr


# --- lint and scan --------------------------------------------------------------

LINT_ERROR = "#title: Refs\n\n@claim[c1]: A claim\nSee @ref[missing].\n\n@evidence: Proof.\n"


def test_lint_text_output_and_exit_status(tmp_path: Path, skill_file: Path) -> None:
    clean = run_wek("lint", str(skill_file))
    assert clean.returncode == 0
    assert clean.stdout == ""
    assert "linted 1 file: no problems" in clean.stderr

    path = tmp_path / "refs.wek"
    path.write_text(LINT_ERROR, encoding="utf-8")
    result = run_wek("lint", str(path))
    assert result.returncode == 1
    assert f"{path}: error: Reference to 'missing' but no block with that ID exists [BrokenReferences]" in result.stdout
    assert run_wek("lint", "--fail-on", "never", str(path)).returncode == 0

    untitled = tmp_path / "untitled.wek"
    untitled.write_text("Text\n", encoding="utf-8")
    assert run_wek("lint", str(untitled)).returncode == 0
    assert run_wek("lint", "--fail-on", "warning", str(untitled)).returncode == 1


def without_place(records: list[dict[str, object]]) -> list[dict[str, object]]:
    return [{k: v for k, v in record.items() if k not in ("path", "line", "column")} for record in records]


def test_lint_and_scan_json_is_the_module_result_with_its_place(tmp_path: Path) -> None:
    path = tmp_path / "risky.wek"
    path.write_text(RISKY, encoding="utf-8")
    lint = json.loads(run_wek("lint", "--format", "json", str(path)).stdout)
    scan = json.loads(run_wek("scan", "--format", "json", "--fail-on", "never", str(path)).stdout)
    assert without_place(lint) == json.loads(brightloom.lint(RISKY))
    assert without_place(scan) == json.loads(brightloom.scan(RISKY))
    assert [(f["path"], f["line"], f["rule"]) for f in scan] == [
        (str(path), 4, "dangerous-tool"), (str(path), 6, "external-fetch")]
    both = run_wek("scan", "--format", "json", "--fail-on", "never", str(path), "-", stdin=RISKY)
    combined = json.loads(both.stdout)
    assert list(combined) == [str(path), "<stdin>"]
    assert without_place(combined["<stdin>"]) == json.loads(brightloom.scan(RISKY))
    assert {f["path"] for f in combined["<stdin>"]} == {"<stdin>"}


def test_scan_text_names_the_line_of_the_block(tmp_path: Path) -> None:
    path = tmp_path / "risky.wek"
    path.write_text(RISKY, encoding="utf-8")
    result = run_wek("scan", str(path))
    assert result.returncode == 1
    assert f"{path}:4: critical: Destructive file deletion [dangerous-tool, AST10:ToolMisuse]" in result.stdout
    assert f"{path}:6: medium: External URL fetch detected (curl)" in result.stdout
    assert "1 critical, 1 medium" in result.stderr


def test_scan_places_findings_of_blocks_without_an_id(tmp_path: Path) -> None:
    path = tmp_path / "anon.wek"
    path.write_text("#title: Anon\n\nPlain text.\n\n@skill[name=a]: A\n@step: One\nFine.\n"
                    "@step: Two\nRun rm -rf build/ now.\n@/skill\n", encoding="utf-8")
    result = run_wek("scan", str(path))
    assert result.stdout.startswith(f"{path}:8: critical: Destructive file deletion")


@pytest.mark.parametrize(
    ("fail_on", "status"),
    [("info", 1), ("medium", 1), ("high", 1), ("critical", 1), ("never", 0)],
)
def test_scan_fail_on_threshold(tmp_path: Path, fail_on: str, status: int) -> None:
    path = tmp_path / "risky.wek"
    path.write_text(RISKY, encoding="utf-8")
    assert run_wek("scan", "--fail-on", fail_on, str(path)).returncode == status


def test_scan_fails_only_at_or_above_the_threshold(tmp_path: Path) -> None:
    medium = "@skill[name=m]: M\n@step: Fetch\nRun curl https://example.com/data.json.\n@/skill\n"
    assert brightloom.scan(medium) != "[]"
    assert run_wek("scan", "-", stdin=medium).returncode == 0  # default: high
    assert run_wek("scan", "--fail-on", "medium", "-", stdin=medium).returncode == 1


@pytest.fixture(scope="module")
def sarif_validator():  # type: ignore[no-untyped-def]
    jsonschema = pytest.importorskip("jsonschema")
    schema = json.loads(SCHEMA.read_text(encoding="utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    return validator_class(schema, format_checker=validator_class.FORMAT_CHECKER)


@pytest.mark.parametrize("command", ["lint", "scan"])
def test_sarif_output_is_valid_sarif_2_1_0(tmp_path: Path, command: str, sarif_validator) -> None:  # type: ignore[no-untyped-def]
    risky = tmp_path / "risky file.wek"
    risky.write_text(RISKY, encoding="utf-8")
    refs = tmp_path / "refs.wek"
    refs.write_text(LINT_ERROR + "\u200b hidden\n", encoding="utf-8")
    result = run_wek(command, "--format", "sarif", "--fail-on", "never", str(risky), str(refs), "-",
                     stdin=RISKY, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    log = json.loads(result.stdout)
    errors = sorted(sarif_validator.iter_errors(log), key=str)
    assert not errors, "\n".join(str(e) for e in errors[:3])
    run = log["runs"][0]
    assert log["version"] == "2.1.0"
    assert run["tool"]["driver"]["name"] == "wek"
    rules = run["tool"]["driver"]["rules"]
    results = run["results"]
    assert results
    for entry in results:
        assert rules[entry["ruleIndex"]]["id"] == entry["ruleId"]
        assert entry["level"] in ("error", "warning", "note")
    if command == "scan":
        wipe = next(r for r in results if r["message"]["text"] == "Destructive file deletion")
        location = wipe["locations"][0]["physicalLocation"]
        assert location["artifactLocation"]["uri"].endswith("risky%20file.wek")
        assert location["region"] == {"startLine": 4}
        assert wipe["level"] == "error"
        assert rules[wipe["ruleIndex"]]["properties"]["security-severity"] == "9.5"
    else:
        broken = next(r for r in results if r["ruleId"] == "BrokenReferences")
        assert broken["level"] == "error"
    # standard input is located under its name
    assert [a["location"]["uri"] for a in run["artifacts"]] == ["risky%20file.wek", "refs.wek", "stdin"]


# --- hash, keys, signatures --------------------------------------------------


def test_hash(skill_file: Path) -> None:
    result = run_wek("hash", str(skill_file))
    assert result.returncode == 0
    assert result.stdout == brightloom.hash_skill(SKILL) + "\n"
    missing = run_wek("hash", "-", stdin="no skill here\n")
    assert missing.returncode == 2
    assert "wek: <stdin>: No @skill block found" in missing.stderr


def test_skill_commands_read_a_skill_md_through_the_library_import(tmp_path: Path) -> None:
    path = tmp_path / "SKILL.md"
    path.write_text(SKILL_MD, encoding="utf-8")
    imported = run_wek("import", "--to", "wek", "-o", str(tmp_path / "skill.wek"), str(path))
    assert imported.returncode == 0, imported.stderr
    expected = brightloom.hash_skill((tmp_path / "skill.wek").read_text(encoding="utf-8"))
    assert run_wek("hash", str(path)).stdout == expected + "\n"
    # A byte-order mark is no part of the skill; standard input takes its kind from --stdin-filename.
    piped = run_wek("hash", "--stdin-filename", "SKILL.md", "-", stdin="\ufeff" + SKILL_MD)
    assert piped.stdout == expected + "\n", piped.stderr
    compiled = run_wek("compile", "--to", "markdown", str(path))
    assert compiled.returncode == 0 and "Open the form" in compiled.stdout
    migrate = run_wek("migrate-syntax", str(path))
    assert migrate.returncode == 2 and "migrate-syntax rewrites *.wek files only" in migrate.stderr


def keygen(tmp_path: Path) -> tuple[Path, str, str]:
    key_file = tmp_path / "keys" / "signing.key"
    key_file.parent.mkdir(exist_ok=True)
    result = run_wek("keygen", "--key-file", str(key_file))
    assert result.returncode == 0, result.stderr
    private = key_file.read_text(encoding="ascii").strip()
    public = result.stdout.strip()
    assert private not in result.stdout + result.stderr
    return key_file, private, public


def test_keygen_writes_a_private_file_and_prints_only_the_public_key(tmp_path: Path) -> None:
    key_file, private, public = keygen(tmp_path)
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
    assert len(private) == 44 and len(public) == 44 and private != public
    assert [p.name for p in key_file.parent.iterdir()] == ["signing.key"]  # no temporary left

    again = run_wek("keygen", "--key-file", str(key_file))
    assert again.returncode == 2
    assert "already exists; pass --force" in again.stderr
    assert key_file.read_text(encoding="ascii").strip() == private

    replaced = run_wek("keygen", "--force", "--key-file", str(key_file), "--public-key-file",
                       str(tmp_path / "signing.pub"))
    assert replaced.returncode == 0
    assert key_file.read_text(encoding="ascii").strip() != private
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600
    assert (tmp_path / "signing.pub").read_text(encoding="ascii").strip() == replaced.stdout.strip()


def test_sign_and_verify_round_trip(tmp_path: Path, skill_file: Path) -> None:
    key_file, private, public = keygen(tmp_path)
    signed = run_wek("sign", "--key-file", str(key_file), str(skill_file))
    assert signed.returncode == 0, signed.stderr
    signature = signed.stdout.strip()
    assert brightloom.verify_skill(SKILL, signature, public)
    assert private not in signed.stdout + signed.stderr

    valid = run_wek("verify", "--signature", signature, "--public-key", public, str(skill_file))
    assert valid.returncode == 0
    assert valid.stdout == f"{skill_file}: signature valid\n"

    skill_file.write_text(SKILL.replace("make smoke", "make all"), encoding="utf-8")
    invalid = run_wek("verify", "--signature", signature, "--public-key", public, str(skill_file))
    assert invalid.returncode == 1
    assert "signature INVALID" in invalid.stdout


def test_sign_takes_the_key_from_the_environment(tmp_path: Path, skill_file: Path) -> None:
    _, private, public = keygen(tmp_path)
    env = dict(os.environ, WEK_PRIVATE_KEY=private)
    signed = run_wek("sign", "-o", str(tmp_path / "deploy.sig"), str(skill_file), env=env)
    assert signed.returncode == 0, signed.stderr
    assert signed.stdout == "" and private not in signed.stderr
    verified = run_wek("verify", "--signature-file", str(tmp_path / "deploy.sig"), "--public-key", public,
                       str(skill_file))
    assert verified.returncode == 0


def test_sign_without_a_key_or_with_a_bad_one(tmp_path: Path, skill_file: Path) -> None:
    env = {k: v for k, v in os.environ.items() if k != "WEK_PRIVATE_KEY"}
    no_key = run_wek("sign", str(skill_file), env=env)
    assert no_key.returncode == 2
    assert "no private key: pass --key-file FILE or set WEK_PRIVATE_KEY" in no_key.stderr

    secret = "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3JldA=="  # 34 bytes
    bad = tmp_path / "bad.key"
    bad.write_text(secret + "\n", encoding="ascii")
    bad.chmod(0o644)
    result = run_wek("sign", "--key-file", str(bad), str(skill_file))
    assert result.returncode == 2
    assert "Private key must be 32 bytes" in result.stderr
    assert "readable by others" in result.stderr
    assert secret not in result.stdout + result.stderr


def test_the_private_key_is_not_accepted_on_the_command_line(skill_file: Path) -> None:
    secret = "bm90LWEtcmVhbC1rZXktYnV0LWtlcHQtc2VjcmV0IQ=="
    result = run_wek("sign", "--private-key", secret, str(skill_file))
    assert result.returncode == 2
    assert "unrecognized arguments" in result.stderr
    assert secret not in result.stdout + result.stderr


def test_verify_reports_malformed_signatures_as_input_errors(tmp_path: Path, skill_file: Path) -> None:
    _, _, public = keygen(tmp_path)
    result = run_wek("verify", "--signature", "AAAA", "--public-key", public, str(skill_file))
    assert result.returncode == 2
    assert f"wek: {skill_file}: Signature must be 64 bytes" in result.stderr


# --- migrate-syntax ----------------------------------------------------------


def test_migrate_rewrites_in_place_and_keeps_the_mode(tmp_path: Path) -> None:
    path = tmp_path / "old.wek"
    path.write_text(LEGACY, encoding="utf-8")
    path.chmod(0o640)
    check = run_wek("migrate-syntax", "--check", str(path))
    assert check.returncode == 1
    assert check.stdout == f"{path}: would be rewritten\n"
    assert path.read_text(encoding="utf-8") == LEGACY

    result = run_wek("migrate-syntax", str(path))
    assert result.returncode == 0, result.stderr
    assert path.read_text(encoding="utf-8") == brightloom.migrate_syntax(LEGACY)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.wek"]

    again = run_wek("migrate-syntax", "--check", str(path))
    assert again.returncode == 0 and again.stdout == ""


def test_migrate_follows_a_symlink(tmp_path: Path) -> None:
    target = tmp_path / "real.wek"
    target.write_text(LEGACY, encoding="utf-8")
    link = tmp_path / "link.wek"
    link.symlink_to(target)
    assert run_wek("migrate-syntax", str(link)).returncode == 0
    assert link.is_symlink()
    assert target.read_text(encoding="utf-8") == brightloom.migrate_syntax(LEGACY)


def test_migrate_leaves_a_file_untouched_when_it_cannot_be_migrated(tmp_path: Path) -> None:
    stray = tmp_path / "stray.wek"
    text = "#title: Stray\n\nText\n@end\n"
    stray.write_text(text, encoding="utf-8")
    good = tmp_path / "good.wek"
    good.write_text(LEGACY, encoding="utf-8")
    result = run_wek("migrate-syntax", str(stray), str(good))
    assert result.returncode == 2
    assert f"wek: {stray}:4: '@end' closes no skill block" in result.stderr
    assert "file left unchanged" in result.stderr
    assert stray.read_text(encoding="utf-8") == text
    assert good.read_text(encoding="utf-8") == brightloom.migrate_syntax(LEGACY)


def test_migrate_keeps_the_file_when_the_folder_is_read_only(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    import tempfile

    from wek_cli import main

    folder = tmp_path / "locked"
    folder.mkdir()
    path = folder / "old.wek"
    path.write_text(LEGACY, encoding="utf-8")

    # What creating the temporary file meets in a read-only folder, also for
    # root (who may write there anyway).
    def refuse(*_: object, dir: object = None, **__: object) -> tuple[int, str]:
        raise PermissionError(13, "Permission denied", str(dir))

    monkeypatch.setattr(tempfile, "mkstemp", refuse)
    assert main.main(["migrate-syntax", "--jobs", "1", str(path)]) == 2
    err = capsys.readouterr().err
    assert f"wek: {path}: cannot rewrite: " in err and "Permission denied" in err
    assert err.rstrip().endswith("file left unchanged")
    assert path.read_text(encoding="utf-8") == LEGACY
    assert [p.name for p in folder.iterdir()] == ["old.wek"]


def test_migrate_failure_while_writing_removes_the_temporary(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    from wek_cli import files

    path = tmp_path / "old.wek"
    path.write_text(LEGACY, encoding="utf-8")

    def fail(*_: object) -> None:
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(files.os, "replace", fail)
    with pytest.raises(OSError):
        files.replace_atomically(str(path), b"new")
    assert path.read_text(encoding="utf-8") == LEGACY
    assert [p.name for p in tmp_path.iterdir()] == ["old.wek"]


def test_migrate_reports_a_failed_write_and_keeps_the_file(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    from wek_cli import files, main

    path = tmp_path / "old.wek"
    path.write_text(LEGACY, encoding="utf-8")

    def fail(*_: object) -> None:
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(files.os, "replace", fail)
    assert main.main(["migrate-syntax", "--jobs", "1", str(path)]) == 2
    assert f"wek: {path}: cannot rewrite: No space left on device; file left unchanged" in capsys.readouterr().err
    assert path.read_text(encoding="utf-8") == LEGACY
    assert [p.name for p in tmp_path.iterdir()] == ["old.wek"]


def test_migrate_standard_input_to_standard_output() -> None:
    result = run_wek("migrate-syntax", "-", stdin=LEGACY)
    assert result.returncode == 0
    assert result.stdout == brightloom.migrate_syntax(LEGACY)


# --- the command line itself ---------------------------------------------------


def test_usage_errors_exit_2() -> None:
    assert run_wek().returncode == 2
    assert run_wek("frobnicate").returncode == 2
    assert run_wek("parse").returncode == 2
    assert run_wek("parse", "--jobs", "0", "-", stdin="x").returncode == 2
    version = run_wek("--version")
    assert version.returncode == 0 and version.stdout.startswith("wek ")


def test_help_lists_every_command() -> None:
    result = run_wek("--help")
    for name in ("parse", "compile", "render", "infer", "import", "export-skill", "lint", "scan", "hash",
                 "keygen", "sign", "verify", "migrate-syntax"):
        assert name in result.stdout


def test_installed_console_script() -> None:
    script = Path(sys.executable).with_name("wek")
    if not script.exists():
        pytest.skip("brightloom is not installed into this Python (dev build)")
    result = subprocess.run([str(script), "--version"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.startswith("wek ")


class FakeTerminal(io.StringIO):
    def isatty(self) -> bool:
        return True


def test_progress_bar_draws_on_a_terminal_after_a_moment(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("TERM", "xterm")
    terminal = FakeTerminal()
    quick = runner.Progress(10, "wek lint", terminal)
    quick.advance()
    assert terminal.getvalue() == ""  # nothing during the first moment

    monkeypatch.setattr(runner, "PROGRESS_DELAY", 0.0)
    bar = runner.Progress(4, "wek lint", terminal)
    for _ in range(4):
        bar.last_draw = 0.0
        bar.advance()
    assert "wek lint [" in terminal.getvalue() and "4/4" in terminal.getvalue()
    bar.clear()
    assert terminal.getvalue().endswith("\r\x1b[K")

    pipe = io.StringIO()
    silent = runner.Progress(4, "wek lint", pipe)
    silent.advance()
    assert pipe.getvalue() == ""


# --- WEK written back from JSON IR -------------------------------------------------


def without_spans(value: object) -> object:
    if isinstance(value, dict):
        return {k: without_spans(v) for k, v in value.items() if k != "span"}
    if isinstance(value, list):
        return [without_spans(v) for v in value]
    return value


def merged_text(value: object) -> object:
    """Joins neighbouring Text inlines: escapes split them without changing the text."""
    value = without_spans(value)
    if isinstance(value, dict):
        return {k: merged_text(v) for k, v in value.items()}
    if isinstance(value, list):
        out: list[object] = []
        for item in (merged_text(v) for v in value):
            if (isinstance(item, dict) and item.get("type") == "Text" and out
                    and isinstance(out[-1], dict) and out[-1].get("type") == "Text"):
                out[-1] = {"type": "Text", "text": out[-1]["text"] + item["text"]}
            else:
                out.append(item)
        return out
    return value


@pytest.mark.parametrize("source", [
    *(path.read_text(encoding="utf-8") for path in sorted(EXAMPLES.glob("*.wek"))),
    "#title: Marks\n\nStars \\* and \\`ticks\\` and \\[brackets] and \\~tilde and \\\\ slash and \\@ref[x].\n",
    "\\- not a list\n\n\\1. not ordered\n\n\\> not a quote\n",
    "@figure[hero, src=a.png, alt=Logo, width=640]: The logo\n\n@callout[type=warning]\nCareful.\n",
    "- a\n  - b\n  - c\n- d\n\n1. one\n2. two\n\n> quoted\n>\n> more\n\n---\n",
    "@code[lang=python, id=c1]\nprint(1)\n\n```sh\necho hi\n```\n",
])
def test_wek_writer_round_trips_what_wek_can_say(source: str) -> None:
    first = json.loads(brightloom.parse(source))
    again = json.loads(brightloom.parse(document_to_wek(first)))
    assert merged_text(again) == merged_text(first)


def test_wek_writer_keeps_the_skills_of_the_corpus(corpus_dir: Path) -> None:
    for path in sorted((corpus_dir / "skills").glob("*.SKILL.md")):
        text = path.read_text(encoding="utf-8")
        block = json.loads(brightloom.import_skill_md(text))
        wek = document_to_wek({"metadata": {}, "blocks": [block]})
        parsed = json.loads(brightloom.parse(wek))["blocks"]
        assert len(parsed) == 1, path.name
        skill = parsed[0]["kind"]
        assert skill["skill_type"] == "Skill"
        assert brightloom.hash_skill(wek).startswith("sha256:")
        expected = [c["kind"]["skill_type"] for c in block["kind"]["children"] if c["kind"]["type"] == "SkillBlock"]
        assert [c["kind"]["skill_type"] for c in skill["children"]] == expected, path.name
