"""The examples of docs/*.md are run, so the documentation cannot go stale.

- ```wek blocks must parse; an HTML comment `<!-- blocks: A B:Sub -->` right
  after one lists the top-level blocks it must give.
- ```python blocks run (their asserts are the expected results).
- Blocks inside ~~~~ fences are documents quoted whole (the skill examples of
  docs/rules.md, run by tests/test_skill_rules.py), not examples of their own.
- ```console blocks are shell sessions: `$ command` lines run with bash in one
  scratch folder per document (holding a copy of examples/), and the lines up
  to the next command are its expected output (its stdout, then its
  stderr). In
  expected output "..." matches any text within a line, a line "..." any
  number of lines, and a last line "[exit N]" the exit status (default 0).
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

import brightloom

REPO = Path(__file__).resolve().parents[1]
DOCS = sorted((REPO / "docs").glob("*.md"))
FENCE = re.compile(r"^(`{3,})(\w*)\s*$")
BLOCKS_NOTE = re.compile(r"^<!-- blocks: (.*) -->$")


@dataclass
class Example:
    doc: Path
    line: int
    lang: str
    body: str
    expect_blocks: list[str] | None

    @property
    def id(self) -> str:
        return f"{self.doc.name}:{self.line}"


def examples(doc: Path) -> list[Example]:
    lines = doc.read_text(encoding="utf-8").split("\n")
    found = []
    index = 0
    while index < len(lines):
        if lines[index].startswith("~~~"):  # a quoted document (docs/rules.md): its fences are its own
            tilde = lines[index].split()[0]
            index += 1
            while index < len(lines) and lines[index].strip() != tilde:
                index += 1
            index += 1
            continue
        match = FENCE.match(lines[index])
        if not match:
            index += 1
            continue
        fence, lang = match.groups()
        start = index
        index += 1
        body = []
        while index < len(lines) and lines[index].strip() != fence:
            body.append(lines[index])
            index += 1
        index += 1
        note = BLOCKS_NOTE.match(lines[index]) if index < len(lines) else None
        found.append(Example(doc, start + 1, lang, "\n".join(body) + "\n",
                             note.group(1).split() if note else None))
    return found


ALL = [example for doc in DOCS for example in examples(doc)]


def of(lang: str) -> list[Example]:
    return [example for example in ALL if example.lang == lang]


def test_every_document_has_examples() -> None:
    assert {doc.name for doc in DOCS} >= {"language.md", "api.md", "cli.md", "tutorial.md"}
    for doc in DOCS:
        assert any(e.lang in ("wek", "python", "console") for e in examples(doc)), doc.name


def block_name(block: dict[str, object]) -> str:
    kind = block["kind"]
    assert isinstance(kind, dict)
    sub = kind.get("skill_type") or kind.get("block_type") or kind.get("callout_type")
    return f"{kind['type']}:{sub}" if sub and kind["type"] in ("SkillBlock", "SemanticBlock", "Callout") else kind["type"]


@pytest.mark.parametrize("example", of("wek"), ids=lambda e: e.id)
def test_wek_examples_parse(example: Example) -> None:
    ir = json.loads(brightloom.parse(example.body))
    if example.expect_blocks is not None:
        got = [block_name(block) for block in ir["blocks"]]
        expected = example.expect_blocks
        assert len(got) == len(expected), got
        # "SkillBlock" matches any skill block, "SkillBlock:Step" only a step.
        assert [g if ":" in e else g.split(":")[0] for g, e in zip(got, expected)] == expected, got


def test_the_language_guide_shows_every_block_kind_and_directive() -> None:
    guide = [e for e in of("wek") if e.doc.name == "language.md"]
    kinds = {json.loads(brightloom.parse(e.body))["blocks"][i]["kind"]["type"]
             for e in guide for i in range(len(json.loads(brightloom.parse(e.body))["blocks"]))}
    assert kinds == {"Section", "Paragraph", "SemanticBlock", "Callout", "Table", "Figure", "Audio", "Video",
                     "CodeBlock", "BlockQuote", "List", "SkillBlock", "ThematicBreak"}
    text = "".join(e.body for e in guide)
    for skill in ("skill", "step", "verify", "precondition", "output_contract", "decision", "tool", "fallback",
                  "red_flag", "example", "scenario", "artifact_skill", "input_schema", "template", "binding",
                  "generate", "export"):
        assert f"@{skill}" in text, skill
    for name in ("claim", "evidence", "definition", "requirement", "recommendation", "callout", "code",
                 "table", "figure", "audio", "video", "section"):
        assert f"@{name}" in text, name


@pytest.mark.parametrize("example", of("python"), ids=lambda e: e.id)
def test_python_examples_run(example: Example) -> None:
    exec(compile(example.body, f"{example.doc}:{example.line}", "exec"), {"__name__": "__doc_example__"})


# --- shell sessions -----------------------------------------------------------


@dataclass
class Command:
    line: int
    text: str
    expected: list[str]
    status: int


def commands(example: Example) -> list[Command]:
    out: list[Command] = []
    for offset, line in enumerate(example.body.rstrip("\n").split("\n")):
        if line.startswith("$ "):
            out.append(Command(example.line + 1 + offset, line[2:], [], 0))
        elif out:
            status = re.fullmatch(r"\[exit (\d+)\]", line)
            if status:
                out[-1].status = int(status.group(1))
            else:
                out[-1].expected.append(line)
    return out


def pattern_of(expected: list[str]) -> re.Pattern[str]:
    parts = []
    for line in expected:
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*".join(re.escape(piece) for piece in line.split("...")) + r"\n")
    return re.compile("".join(parts))


@pytest.fixture(scope="module")
def shell_env(tmp_path_factory: pytest.TempPathFactory) -> dict[str, str]:
    """PATH with a `wek` that runs the command line of this tree on this build."""
    bin_dir = tmp_path_factory.mktemp("bin")
    module_dir = Path(brightloom.__file__).resolve().parent
    script = bin_dir / "wek"
    script.write_text(f"#!/bin/sh\nexec {sys.executable} -m wek_cli \"$@\"\n", encoding="utf-8")
    script.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k != "WEK_PRIVATE_KEY"}
    env["PATH"] = f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"
    env["PYTHONPATH"] = os.pathsep.join([str(REPO / "cli"), str(module_dir)])
    env["LC_ALL"] = "C.UTF-8"
    return env


DOCS_WITH_SESSIONS = sorted({e.doc for e in of("console")})


@pytest.mark.parametrize("doc", DOCS_WITH_SESSIONS, ids=lambda d: d.name)
def test_console_sessions(doc: Path, tmp_path: Path, shell_env: dict[str, str]) -> None:
    session = [e for e in examples(doc) if e.lang == "console"]
    shutil.copytree(REPO / "examples", tmp_path / "examples")
    for example in session:
        for command in commands(example):
            result = subprocess.run(["bash", "-c", command.text], cwd=tmp_path, env=shell_env,
                                    capture_output=True, text=True, timeout=120)
            output = result.stdout + result.stderr
            where = f"{doc.name}:{command.line}: $ {command.text}"
            assert result.returncode == command.status, f"{where}\n{output}"
            assert pattern_of(command.expected).fullmatch(output), (
                f"{where}\n--- expected\n" + "\n".join(command.expected) + f"\n--- got\n{output}")
