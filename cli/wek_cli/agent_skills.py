"""A skill of WEK source written as an Agent Skills `SKILL.md`.

Unlike the library's `export_skill_md` (kept exact for its users), this writer
keeps every front matter key, writes values as YAML (quoted where needed),
puts `version` and the content hash under `metadata`, keeps the skill's title,
plain sections and the grouping of its steps, and chooses a conforming `name`.

The file it writes reads back through `import_skill_md` to the same skill:
every block is written the way that importer reads it (one `## Steps` section
per numbered run, a section that held one unnumbered step as its text, list
items for block text that holds list lines). What SKILL.md has no place for
(block attributes such as ids, inline markup the importer takes as text,
blocks of kinds no heading maps to) is kept as text; `notes` says so.
"""

from __future__ import annotations

import functools
import json
import re
from dataclasses import dataclass, field
from typing import Any

import brightloom

from wek_cli.sources import skill_md_as_wek
from wek_cli.vocabulary import NO_SKILL_BLOCK

Node = dict[str, Any]

# Top-level keys the Agent Skills format defines; the writer keeps this order.
KNOWN_KEYS = ("name", "description", "license", "compatibility", "allowed-tools", "metadata")
# Keys the writer puts under `metadata` (as strings), in this order, after the others there.
METADATA_LAST = ("version", "hash")
NAME_LIMIT, DESCRIPTION_LIMIT, COMPATIBILITY_LIMIT = 64, 1024, 500
KEY_LIMIT = 1024  # YAML allows no longer implicit key

# YAML block scalar indicators: a line-based reader keeps only the indicator,
# the text itself is gone.
BLOCK_SCALAR = re.compile(r"^[|>][+-]?[0-9]?$")
# Characters YAML does not allow as they are, or (libyaml, YAML 1.1) reads as
# line breaks (NEL, LS, PS) or a byte-order mark: escaped in double quotes,
# never plain. YAML_SPECIAL: plain scalars a YAML 1.1 or 1.2 loader would take
# for null, a boolean or a number.
NOT_PRINTABLE = "\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u2028\u2029\ufeff\ud800-\udfff\ufffe\uffff"
ESCAPE = re.compile(f"[{NOT_PRINTABLE}]")
PLAIN_SAFE = re.compile(f"^[A-Za-z0-9_/(][^{NOT_PRINTABLE}\t\n\r\"'`]*$")
YAML_SPECIAL = re.compile(
    r"^(?:~|null|true|false|yes|no|on|off|y|n|[-+]?\.?[0-9][0-9a-f_.:xob+-]*)$", re.IGNORECASE)
NON_NAME = re.compile(r"[^a-z0-9]+")
NUMBERED = re.compile(r"^[0-9]+\. ")
BULLET = re.compile(r"^[-*] ")


@dataclass
class Export:
    """The SKILL.md text, the folder name it belongs in, and notes on what changed."""

    text: str
    name: str
    content_hash: str
    notes: list[str] = field(default_factory=list)


# --- YAML scalars -------------------------------------------------------------


def yaml_scalar(value: str) -> str:
    """A YAML scalar whose value is the string `value`: plain when YAML reads
    it back as that string, double-quoted (JSON escapes) otherwise."""
    if (PLAIN_SAFE.match(value) and value == value.strip() and ": " not in value and " #" not in value
            and not value.endswith(":") and not YAML_SPECIAL.match(value)):
        return value
    quoted = json.dumps(value, ensure_ascii=False)
    return ESCAPE.sub(lambda match: f"\\u{ord(match.group()):04x}", quoted)


def front_matter_value(raw: str) -> str:
    """The string a front matter value stands for, from the text the
    line-based importer kept: quotes removed, a trailing comment dropped."""
    text = raw.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        try:
            value = json.loads(text)
        except ValueError:
            return text[1:-1]
        return value if isinstance(value, str) else text[1:-1]
    if len(text) >= 2 and text[0] == text[-1] == "'":
        return text[1:-1].replace("''", "'")
    return re.sub(r"\s+#.*$", "", text)


def inline_metadata(value: str, notes: set[str]) -> dict[str, str]:
    """The entries of a `metadata` value written on its own line (JSON or a
    YAML flow map), as strings; nested values as JSON text."""
    if not value:
        return {}
    try:
        entries = json.loads(value)
    except ValueError:
        entries = None
    if not isinstance(entries, dict):
        notes.add(f"'metadata' held '{value}', not a map; kept as metadata.metadata")
        return {"metadata": value}
    if any(not isinstance(item, str) for item in entries.values()):
        notes.add("'metadata' held values that are not strings; written as JSON text")
    return {str(key): item if isinstance(item, str) else json.dumps(item, ensure_ascii=False)
            for key, item in entries.items()}


def tool_list(value: str) -> str:
    """`allowed-tools` as the space-separated string the format asks for."""
    if value.startswith("[") and value.endswith("]"):
        return " ".join(part.strip().strip("'\"") for part in value[1:-1].split(",") if part.strip())
    return value


def conforming_name(name: str) -> str:
    slug = NON_NAME.sub("-", name.lower()).strip("-")
    return slug[:NAME_LIMIT].rstrip("-") or "skill"


def clipped(value: str, limit: int) -> str:
    return value if len(value) <= limit else value[: limit - 3].rstrip() + "..."


# --- the library as the reference for headings -----------------------------------


@functools.lru_cache(maxsize=None)
def heading_kind(heading: str) -> str | None:
    """The skill block type the importer gives a `## heading`, or None for a plain section."""
    block = json.loads(brightloom.import_skill_md(f"## {heading}\n\nx\n"))
    children = block["kind"]["children"]
    return children[0]["kind"].get("skill_type") if children else None


@functools.lru_cache(maxsize=None)
def default_heading(skill_type: str, directive: str) -> str | None:
    """The heading the library's exporter writes for a block type, when the
    importer reads it back as that type."""
    exported = brightloom.export_skill_md(f"@skill[name=x]: X\n@{directive}: t\nc\n@/skill\n")
    match = re.search(r"^## (.+)$", exported, re.MULTILINE)
    if match is None or heading_kind(match.group(1)) != skill_type:
        return None
    return match.group(1)


# --- text ----------------------------------------------------------------------


def markdown(items: list[Node]) -> str:
    """Inline content as Markdown text."""
    out = []
    for item in items:
        kind = item["type"]
        if kind == "Text":
            out.append(item["text"])
        elif kind in ("SoftBreak", "HardBreak"):
            out.append("\n")
        elif kind == "InlineCode":
            out.append(f"`{item['code']}`")
        elif kind == "Emphasis":
            out.append(f"*{markdown(item['content'])}*")
        elif kind == "Strong":
            out.append(f"**{markdown(item['content'])}**")
        elif kind == "Footnote":
            out.append(markdown(item["content"]))
        elif kind == "Link":
            out.append(f"[{markdown(item['text'])}]({item['url']})")
        elif kind == "Image":
            out.append(f"![{item['alt']}]({item['src']})")
        elif kind == "Reference":
            out.append(item["target"])
    return "".join(out)


def has_markup(items: list[Node]) -> bool:
    return any(item["type"] not in ("Text", "SoftBreak", "HardBreak") for item in items)


def section_text(text: str) -> str:
    """Block text as a section the importer reads back whole: when it holds
    list lines, which the importer would keep alone, every line becomes an item."""
    lines = text.split("\n")
    if not any(BULLET.match(line.strip()) for line in lines):
        return text
    if all(line and line == line.strip() for line in lines):
        return "\n".join(f"- {line}" for line in lines)
    return text


# --- the writer ------------------------------------------------------------------


def first_skill(document: Node) -> Node:
    for block in document["blocks"]:
        kind = block["kind"]
        if kind["type"] == "SkillBlock" and kind["skill_type"] == "Skill":
            found: Node = kind
            return found
    raise ValueError(NO_SKILL_BLOCK)


def step_runs(children: list[Node]) -> list[list[Node] | Node]:
    """Children in order, with consecutive steps gathered into runs; a step
    numbered 1 starts a new run (the importer numbers each section from 1)."""
    out: list[list[Node] | Node] = []
    for child in children:
        kind = child["kind"]
        if kind.get("skill_type") != "Step":
            out.append(child)
            continue
        last = out[-1] if out else None
        if isinstance(last, list) and kind["attrs"]["pairs"].get("order") != "1":
            last.append(child)
        else:
            out.append([child])
    return out


def steps_section(run: list[Node]) -> str:
    """A run of steps as the text of a `## Steps` section."""
    first = run[0]["kind"]
    text = markdown(first["content"])
    if len(run) == 1 and not first["title"] and not one_item(text):
        return text  # a section that held no numbered item: the importer makes it one step
    return "\n".join(numbered_item(number, step["kind"]) for number, step in enumerate(run, start=1))


def numbered_item(number: int, kind: Node) -> str:
    """One step as a list item: its title in bold, then its text; further
    lines are indented into the item."""
    title = markdown(kind["title"] or []).strip()
    lines = ([f"**{title}**"] if title else []) + [line for line in markdown(kind["content"]).split("\n") if line]
    head, rest = (lines[0], lines[1:]) if lines else ("", [])
    return f"{number}. {head}" + "".join(f"\n   {line}" for line in rest)


def one_item(text: str) -> bool:
    return bool(text) and "\n" not in text and text == text.strip()


def block_section(kind: Node, notes: set[str], level: int = 2) -> str:
    """A skill block as a section under the heading the importer maps to its
    type; blocks nested in a container follow as sections one level down."""
    skill_type = kind["skill_type"]
    title = markdown(kind["title"] or []).strip()
    directive = re.sub(r"(?<!^)([A-Z])", r"_\1", skill_type).lower()
    heading = title if title and heading_kind(title) == skill_type else default_heading(skill_type, directive)
    if heading is None:
        heading = title or skill_type
        if level == 2:
            notes.add(f"@{directive} blocks have no SKILL.md section; written as a plain section '## {heading}'")
    text = section_text(markdown(kind["content"]))
    if title and title != heading:
        # A title no heading says: the nested block's heading, or the first line of the text.
        heading, text = (title, text) if level > 2 else (heading, f"**{title}**" + (f"\n{text}" if text else ""))
    parts = [f"{'#' * level} {heading}\n\n" + (f"{text}\n\n" if text else "")]
    for item in step_runs(kind["children"]):
        if isinstance(item, list):
            parts.append(f"{'#' * (level + 1)} Steps\n\n{steps_section(item)}\n\n")
        elif item["kind"]["type"] == "SkillBlock":
            parts.append(block_section(item["kind"], notes, level + 1))
    return "".join(parts)


def body(skill: Node, title: str, notes: set[str]) -> str:
    parts = [f"# {title}\n\n"]
    lead = markdown(skill["content"]).strip()
    if lead:
        parts.append(lead + "\n\n")
    for item in step_runs(skill["children"]):
        if isinstance(item, list):
            parts.append(f"## Steps\n\n{steps_section(item)}\n\n")
        elif item["kind"]["type"] == "SkillBlock":
            parts.append(block_section(item["kind"], notes))
    return "".join(parts).rstrip("\n") + "\n"


def front_matter(attrs: dict[str, str], name: str, description: str, version: str, digest: str) -> str:
    lines = ["---", f"name: {yaml_scalar(name)}", f"description: {yaml_scalar(description)}"]
    for key in KNOWN_KEYS[2:-1]:
        if key in attrs:
            lines.append(f"{key}: {yaml_scalar(attrs[key])}")
    lines.append("metadata:")
    extra = sorted(key for key in attrs if key not in KNOWN_KEYS[:-1] and key not in METADATA_LAST)
    for key in extra:
        lines.append(f"  {yaml_scalar(key)}: {yaml_scalar(attrs[key])}")
    lines += [f"  version: {yaml_scalar(version)}", f"  hash: {yaml_scalar(digest)}", "---", ""]
    return "\n".join(lines)


def content_hash(skill_md: str) -> str:
    """The content hash of a SKILL.md as `wek hash` gives it: the library's
    import, written as WEK source."""
    return brightloom.hash_skill(skill_md_as_wek(skill_md))


def yaml_front_matter(entries: list[dict[str, Any]]) -> dict[str, str]:
    """Front matter read as YAML (key and value as JSON), flattened the way
    the skill's attributes hold it: `metadata` entries as keys of their own,
    lists of tools joined by spaces, other values not text as JSON text."""
    flat: dict[str, str] = {}
    for entry in entries:
        key, value = str(entry["key"]), entry["value"]
        if key == "metadata" and isinstance(value, dict):
            flat.update({str(k): as_text(v) for k, v in value.items()})
        elif key == "allowed-tools" and isinstance(value, list):
            flat[key] = " ".join(as_text(v) for v in value)
        else:
            flat[key] = as_text(value)
    return flat


def as_text(value: object) -> str:
    return value.strip() if isinstance(value, str) else json.dumps(value, ensure_ascii=False)


def attributes(skill: Node, notes: set[str]) -> dict[str, str]:
    """The skill's attributes as front matter values: the line-based import
    keeps the text after the colon as written."""
    attrs = {key: front_matter_value(value) for key, value in skill["attrs"]["pairs"].items()}
    for key, value in list(attrs.items()):
        if BLOCK_SCALAR.match(value):
            notes.add(f"'{key}' held only a YAML block indicator ('{value}'): its text was lost before; left empty")
            attrs[key] = ""
    attrs.update(inline_metadata(attrs.pop("metadata", ""), notes))
    return attrs


def export_agent_skill(source: str, front_matter_entries: list[dict[str, Any]] | None = None) -> Export:
    """The first @skill of WEK source as an Agent Skills SKILL.md. With the
    front matter of the SKILL.md it was imported from, read as YAML, its
    values are taken from there rather than from the skill's attributes."""
    document = json.loads(brightloom.parse(source))
    skill = first_skill(document)
    notes: set[str] = set()
    attrs = yaml_front_matter(front_matter_entries) if front_matter_entries is not None else attributes(skill, notes)
    for key in [key for key in attrs if len(yaml_scalar(key)) >= KEY_LIMIT]:
        notes.add(f"a line of {len(key)} characters before a ':' is no key YAML allows; left out")
        del attrs[key]
    if "allowed-tools" in attrs:
        attrs["allowed-tools"] = tool_list(attrs["allowed-tools"])
    title = markdown(skill["title"] or []).strip()
    given = attrs.pop("name", "") or title
    name = conforming_name(given)
    if name != given:
        notes.add(f"name '{given}' is not a valid skill name; written as '{name}'")
    description = attrs.pop("description", "")
    if not description:
        description = title or name
        notes.add(f"no description; the title is used: '{description}'")
    if len(description) > DESCRIPTION_LIMIT:
        description = clipped(description, DESCRIPTION_LIMIT)
        notes.add(f"description longer than {DESCRIPTION_LIMIT} characters; shortened")
    if len(attrs.get("compatibility", "")) > COMPATIBILITY_LIMIT:
        attrs["compatibility"] = clipped(attrs["compatibility"], COMPATIBILITY_LIMIT)
        notes.add(f"compatibility longer than {COMPATIBILITY_LIMIT} characters; shortened")
    version = attrs.pop("version", "") or "1"
    attrs.pop("hash", None)
    text = body(skill, title or name, notes)
    digest = content_hash(text)
    if digest != brightloom.hash_skill(source):
        markup = any(has_markup(child["kind"]["content"]) for child in skill["children"]) or has_markup(
            skill["content"])
        reason = ("inline markup, which SKILL.md keeps as text" if markup
                  else "block titles, attributes (ids, order) or blocks SKILL.md has no section for")
        notes.add(f"the content hash changes ({digest}): the skill holds {reason}")
    return Export(front_matter(attrs, name, description, version, digest) + "\n" + text, name, digest,
                  sorted(notes))
