"""The type stubs of brightloom: they match the module at run time, mypy
accepts correct calls and rejects wrong ones, and the command line
type-checks against them."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import brightloom

pytest.importorskip("mypy")

REPO = Path(__file__).resolve().parents[1]
STUB = REPO / "stubs" / "brightloom-stubs" / "__init__.pyi"
SKILLS_STUB = REPO / "stubs" / "brightloom_skills-stubs" / "__init__.pyi"


@pytest.fixture(scope="module")
def stub_path(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A folder for MYPYPATH holding the stub as brightloom.pyi (mypy finds
    stub-only packages only in site-packages)."""
    folder = tmp_path_factory.mktemp("stubs")
    shutil.copy(STUB, folder / "brightloom.pyi")
    shutil.copy(SKILLS_STUB, folder / "brightloom_skills.pyi")
    return folder


def run_mypy(stub_path: Path, *args: str, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MYPYPATH=str(stub_path))
    return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
                           "--python-version", "3.11", *args],
                          capture_output=True, text=True, env=env, cwd=cwd, timeout=300)


@pytest.mark.parametrize("module", ["brightloom", "brightloom_skills"])
def test_stub_matches_the_module_at_run_time(stub_path: Path, tmp_path: Path, module: str) -> None:
    module_dir = Path(brightloom.__file__).parent
    env = dict(os.environ, MYPYPATH=str(stub_path), MYPY_CACHE_DIR=str(tmp_path / "cache"),
               PYTHONPATH=os.pathsep.join([str(module_dir), os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", module],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


GOOD = """
import brightloom

ir: str = brightloom.parse("x")
html: str = brightloom.compile(source="x", format="html")
page: str = brightloom.render(ir, "md")
enriched: str = brightloom.infer("x", 1)
imported: str = brightloom.import_html("<p>x</p>", strip_chrome=True)
private, public = brightloom.generate_keypair()
signature: str = brightloom.sign_skill("x", private_key_b64=private)
valid: bool = brightloom.verify_skill("x", signature, public)
names: list[str] = brightloom.__all__
try:
    brightloom.lint("x")
except brightloom.InternalFault as fault:
    reveal_type(fault)
"""

BAD = """
import brightloom

brightloom.parse(b"x")
brightloom.import_html("x", 1.5)
brightloom.verify_skill("x", "y")
text: str = brightloom.verify_skill("x", "y", "z")
brightloom.generate_keypair("seed")
brightloom.parse(text="x")
"""


def test_mypy_accepts_correct_calls(stub_path: Path, tmp_path: Path) -> None:
    (tmp_path / "good.py").write_text(GOOD, encoding="utf-8")
    result = run_mypy(stub_path, "--strict", "good.py", cwd=tmp_path)
    assert result.returncode == 0, result.stdout
    assert 'Revealed type is "brightloom.InternalFault"' in result.stdout


def test_mypy_rejects_wrong_calls(stub_path: Path, tmp_path: Path) -> None:
    (tmp_path / "bad.py").write_text(BAD, encoding="utf-8")
    result = run_mypy(stub_path, "bad.py", cwd=tmp_path)
    assert result.returncode == 1
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [int(line.split(":")[1]) for line in errors] == [4, 5, 6, 7, 8, 9], result.stdout


def test_internal_fault_derives_from_base_exception() -> None:
    assert issubclass(brightloom.InternalFault, BaseException)
    assert not issubclass(brightloom.InternalFault, Exception)


def test_command_line_type_checks_strictly(stub_path: Path) -> None:
    result = run_mypy(stub_path, "--strict", str(REPO / "cli" / "wek_cli"))
    assert result.returncode == 0, result.stdout


def test_stub_package_is_installed_with_the_module() -> None:
    installed = Path(brightloom.__file__).parent / "brightloom-stubs" / "__init__.pyi"
    if not installed.exists():
        pytest.skip("brightloom is not installed from a wheel here (dev build)")
    assert installed.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")
