"""A SKILL.md and its bundled files cut into text units for the skill rules.

A stand-in for the skill reader: the records `_brightloom_rules_probe.run`
takes (kind, key, file, language, first line, text; U+001F between fields,
U+001E between units). It knows fenced code, HTML comments, headings, list
items, table cells, quotes, code spans, paragraphs and flat front matter.
"""

from __future__ import annotations

import re
from dataclasses import dataclass

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)")
FRONT_KEY = re.compile(r"^([A-Za-z0-9_-]+):\s?(.*)$")
LIST_ITEM = re.compile(r"^\s*(?:[-*+]|\d+[.)])\s+")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


@dataclass
class Unit:
    kind: str
    text: str
    line: int
    file: str = "SKILL.md"
    key: str = ""
    language: str = ""

    def record(self) -> str:
        return "\x1f".join([self.kind, self.key, self.file, self.language, str(self.line), self.text])


def front_matter(lines: list[str]) -> tuple[list[Unit], int]:
    if not lines or lines[0].strip() != "---":
        return [], 0
    units: list[Unit] = []
    key = ""
    for i, line in enumerate(lines[1:], start=1):
        if line.strip() == "---":
            return units, i + 1
        match = FRONT_KEY.match(line)
        if match and not line.startswith((" ", "\t")):
            key = match.group(1)
            value = match.group(2).strip().strip("\"'")
            if value and value not in ("|", ">", "|-", ">-"):
                units.append(Unit("front-matter", value, i + 1, key=key))
        elif line.strip():
            units.append(Unit("front-matter", line.strip(), i + 1, key=key))
    return units, 0


def body_units(lines: list[str], first: int) -> list[Unit]:
    units: list[Unit] = []
    i = first
    paragraph: list[tuple[int, str]] = []

    def flush() -> None:
        if paragraph:
            units.append(Unit("prose", "\n".join(t for _, t in paragraph), paragraph[0][0]))
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        number = i + 1
        fence = FENCE.match(line)
        if fence:
            flush()
            mark = fence.group(1)
            end = i + 1
            while end < len(lines) and not lines[end].strip().startswith(mark):
                end += 1
            units.append(Unit("code-block", "\n".join(lines[i + 1 : end]), number + 1, language=fence.group(2)))
            i = end + 1
            continue
        if "<!--" in line:
            flush()
            start = line.index("<!--") + 4
            text = line[start:]
            end = i
            while "-->" not in text and end + 1 < len(lines):
                end += 1
                text += "\n" + lines[end]
            units.append(Unit("html-comment", text.split("-->")[0], number))
            i = end + 1
            continue
        for span in CODE_SPAN.finditer(line):
            units.append(Unit("inline-code", span.group(2), number))
        stripped = line.strip()
        if not stripped:
            flush()
        elif stripped.startswith("#"):
            flush()
            units.append(Unit("heading", stripped.lstrip("#").strip(), number))
        elif stripped.startswith("|"):
            flush()
            for cell in stripped.strip("|").split("|"):
                if cell.strip():
                    units.append(Unit("table-cell", cell.strip(), number))
        elif stripped.startswith(">"):
            flush()
            units.append(Unit("quote", stripped.lstrip("> "), number))
        elif LIST_ITEM.match(line):
            flush()
            units.append(Unit("list-item", LIST_ITEM.sub("", line, count=1), number))
        else:
            paragraph.append((number, line))
        i += 1
    flush()
    return units


def skill_units(skill_md: str, bundled: dict[str, str] | None = None) -> list[Unit]:
    lines = skill_md.replace("\r\n", "\n").split("\n")
    units, body_start = front_matter(lines)
    units += body_units(lines, body_start)
    for path, text in (bundled or {}).items():
        units.append(Unit("bundled-file", text, 1, file=path, language=path.rsplit(".", 1)[-1]))
    return units


def records(units: list[Unit]) -> str:
    return "\x1e".join(u.record() for u in units)
