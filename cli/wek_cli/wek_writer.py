"""JSON IR back to WEK source, for `wek import --to wek`.

What WEK can say is written so that parsing it gives the same blocks and the
same text. Some trees that importers build have no WEK spelling; they are
written as close as the language allows, keeping all text:
- blocks other than skill blocks inside a skill container become content lines
  of the container (WEK containers nest only skill blocks);
- a section whose children cannot share one directive body (which ends at the
  first blank line, so two paragraphs cannot) is followed by its children as
  top-level blocks;
- children of ordered list items follow the list;
- soft and hard line breaks become spaces in one-line texts;
- commas and "]" in attribute values, "|" in table cells, and markup whose text
  holds its own closing mark, have no escape; they are replaced or the markup
  is written as plain text.
"""

from __future__ import annotations

import re
from collections.abc import Sequence
from typing import Any

from _brightloom_vocabulary import SKILL_KINDS

Node = dict[str, Any]

SEMANTIC_NAMES = {
    "Claim": "claim", "Evidence": "evidence", "Definition": "definition", "Theorem": "theorem",
    "Assumption": "assumption", "Result": "result", "Conclusion": "conclusion",
    "Requirement": "requirement", "Recommendation": "recommendation",
}
SKILL_NAMES = {model: directive for model, directive, _ in SKILL_KINDS}
CONTAINERS = {model for model, _, container in SKILL_KINDS if container}
MEDIA_KEYS = ("alt", "width", "height", "duration", "mime", "poster")

KEY = re.compile(r"^[\w]+$")
ORDERED = re.compile(r"^\s*[0-9]+\. ")
METADATA_FORM = re.compile(r"^#([^:]*):")
SPECIAL = re.compile(r"[\\*`\[~]|@ref\[")


def document_to_wek(document: Node) -> str:
    """WEK source for a document. A document without a title whose first
    block is a titled skill (an imported SKILL.md) takes the skill's title."""
    metadata = dict(document.get("metadata", {}))
    blocks = document.get("blocks", [])
    if "title" not in metadata and blocks and blocks[0]["kind"].get("skill_type") == "Skill":
        title = title_of(blocks[0]["kind"]["title"])
        if title:
            metadata["title"] = title
    lines = []
    for key, value in sorted(metadata.items()):
        if KEY.match(key) and "\n" not in value:
            lines.append(f"#{key}: {value.strip()}")
    parts = ["\n".join(lines)] if lines else []
    parts += [text for text in (block_text(block) for block in document.get("blocks", [])) if text]
    return "\n\n".join(parts) + "\n"


def lossy_attributes(value: object) -> bool:
    """Whether a tree holds attribute values that WEK cannot spell (commas, "]")."""
    if isinstance(value, dict):
        attrs = value.get("attrs")
        if isinstance(attrs, dict):
            texts = list(attrs.get("pairs", {}).values()) + [attrs.get("id") or ""]
            if any("," in text or "]" in text for text in texts):
                return True
        return any(lossy_attributes(child) for child in value.values())
    if isinstance(value, list):
        return any(lossy_attributes(child) for child in value)
    return False


def same_content(first: object, second: object) -> bool:
    """Equal trees, ignoring spans, how text is split into Text inlines, and
    the characters of attribute values that WEK cannot spell."""
    return bool(normalised(first) == normalised(second))


def normalised(value: object) -> object:
    if isinstance(value, dict):
        if set(value) == {"id", "pairs"}:
            return {"id": value["id"], "pairs": {k: attr_value(v).strip("'\"") for k, v in value["pairs"].items()}}
        return {k: normalised(v) for k, v in value.items() if k != "span"}
    if isinstance(value, list):
        out: list[object] = []
        for item in (normalised(v) for v in value):
            if (isinstance(item, dict) and item.get("type") == "Text" and out
                    and isinstance(out[-1], dict) and out[-1].get("type") == "Text"):
                out[-1] = {"type": "Text", "text": str(out[-1]["text"]) + str(item["text"])}
            else:
                out.append(item)
        return out
    return value


# --- inlines ---------------------------------------------------------------


def escape(text: str) -> str:
    return SPECIAL.sub(lambda match: "\\" + match.group(0), text)


def inlines(items: list[Node], one_line: bool = True) -> str:
    return "".join(inline(item, one_line) for item in items)


def inline(item: Node, one_line: bool) -> str:
    kind = item["type"]
    if kind == "Text":
        text = escape(item["text"])
        return text.replace("\n", " ") if one_line else text
    if kind in ("SoftBreak", "HardBreak"):
        return " " if one_line else "\n"
    if kind in ("Emphasis", "Strong", "Footnote"):
        mark = {"Emphasis": "*", "Strong": "**", "Footnote": "~"}[kind]
        inner = inlines(item["content"], one_line)
        # The first closing mark ends the construct, escaped or not.
        if mark[0] in inner or not inner:
            return inner
        return mark + inner + mark
    if kind == "InlineCode":
        code = item["code"]
        return f"`{code}`" if "`" not in code else escape(code)
    if kind == "Link":
        text = inlines(item["text"], one_line)
        url = item["url"]
        if "]" in text or ")" in url:
            return f"{text} ({escape(url)})"
        return f"[{text}]({url})"
    if kind == "Image":
        alt, src = item["alt"], item["src"]
        if "]" in alt or ")" in src:
            return escape(alt)
        return f"![{alt}]({src})"
    if kind == "Reference":
        target = item["target"]
        return f"@ref[{target}]" if "]" not in target else escape(target)
    return ""


# --- attributes ------------------------------------------------------------


def attr_value(value: str) -> str:
    value = value.replace(",", ";").replace("]", ")")
    if value != value.strip() or (len(value) >= 2 and value[0] == value[-1] and value[0] in "'\""):
        quote = "'" if value.startswith('"') else '"'
        return quote + value + quote
    return value


def attr_list(attrs: Node | None, extra: Sequence[tuple[str, str]] = ()) -> str:
    parts = []
    if attrs and attrs.get("id") is not None:
        identifier = attrs["id"]
        plain = identifier and not any(c in identifier for c in "=,]") and identifier == identifier.strip()
        parts.append(identifier if plain else f"id={attr_value(identifier)}")
    pairs = list(extra) + sorted((attrs or {}).get("pairs", {}).items())
    seen = set()
    for key, value in pairs:
        if key in seen or not key or any(c in key for c in "=,]") or key != key.strip() or key == "id":
            continue
        seen.add(key)
        parts.append(f"{key}={attr_value(value)}")
    return "[" + ", ".join(parts) + "]" if parts else ""


def directive(name: str, attrs: Node | None, title: str | None,
              extra: Sequence[tuple[str, str]] = ()) -> str:
    line = "@" + name + attr_list(attrs, extra)
    if title:
        line += ": " + title.strip()
    return line


# --- blocks ----------------------------------------------------------------


def body_lines(text: str, reader: str = "directive") -> list[str]:
    """Lines of a body: never blank, never a line that would end the body.

    The body of a "directive" ends at any directive line or header-form line;
    the content of a skill "leaf" at any directive line; the content of a skill
    "container" only at skill directives and closing lines.
    """
    out = []
    for line in text.split("\n"):
        if not line.strip():
            continue
        if ends_body(line, reader):
            line = "\\" + line.lstrip()
        out.append(line)
    return out


def ends_body(line: str, reader: str) -> bool:
    start = line.lstrip()
    if reader == "container":
        name = DIRECTIVE_NAME.match(start)
        return start.startswith("@/") or (name is not None and name.group(1) in SKILL_NAMES.values())
    return start.startswith("@") or (reader == "directive" and METADATA_FORM.match(line) is not None)


KNOWN_DIRECTIVES = (set(SEMANTIC_NAMES.values()) | set(SKILL_NAMES.values())
                    | {"section", "callout", "code", "table", "figure", "audio", "video"})
DIRECTIVE_NAME = re.compile(r"^@([^\s:\[]*)")


def paragraph_line(text: str) -> str:
    name = DIRECTIVE_NAME.match(text)
    if name and name.group(1) not in KNOWN_DIRECTIVES and "\n" not in text:
        # An unknown directive reads back as this very paragraph; escaping its
        # "@" would let a leaf skill block before it take it in.
        return text
    stripped = text
    starts_block = (
        stripped.startswith((">", "@", "- ", "```", "#"))
        or stripped == "-"
        or (stripped.strip().startswith("---") and set(stripped.strip()) == {"-"})
        or ORDERED.match(stripped) is not None
        or stripped.startswith(" ")  # under a list item it would be a continuation line
    )
    return "\\" + text if starts_block and not text.startswith("\\") else text


def block_text(block: Node) -> str:
    kind = block["kind"]
    kind_type = kind["type"]
    if kind_type == "Paragraph":
        text = inlines(kind["content"], True)
        return paragraph_line(text) if text.strip() else ""
    if kind_type == "Section":
        return section(kind)
    if kind_type == "SemanticBlock":
        head = directive(SEMANTIC_NAMES[kind["block_type"]], kind["attrs"], title_of(kind["title"]))
        return "\n".join([head] + body_lines(inlines(kind["content"], False)))
    if kind_type == "Callout":
        extra = [("type", kind["callout_type"].lower())]
        return "\n".join([directive("callout", kind["attrs"], None, extra)]
                         + body_lines(inlines(kind["content"], False)))
    if kind_type == "Table":
        return table(kind)
    if kind_type in ("Figure", "Audio", "Video"):
        return media(kind_type.lower(), kind)
    if kind_type == "CodeBlock":
        return code(kind)
    if kind_type == "BlockQuote":
        inner = "\n\n".join(t for t in (block_text(b) for b in kind["content"]) if t)
        return "\n".join("> " + line if line else ">" for line in inner.split("\n")) if inner else ">"
    if kind_type == "List":
        return list_text(kind)
    if kind_type == "SkillBlock":
        return "\n".join(skill_lines(kind))
    if kind_type == "ThematicBreak":
        return "---"
    return ""


def title_of(title: list[Node] | None) -> str | None:
    return inlines(title, True) if title else None


def section(kind: Node) -> str:
    head = directive("section", kind["attrs"], inlines(kind["title"], True))
    written = [(b, t) for b, t in ((b, block_text(b)) for b in kind["children"]) if t]
    texts = [t for _, t in written]
    if written and all(fits_in_body(t) for t in texts) and all(
            can_follow(a, b, text) for (a, _), (b, text) in zip(written, written[1:])):
        # The section body ends at the first blank line: its blocks go without one.
        return head + "\n" + "\n".join(texts)
    return "\n\n".join([head] + texts)


def can_follow(first: Node, second: Node, second_text: str) -> bool:
    """Whether `second` written on the line after `first` stays a block of its own."""
    a, b = first["kind"], second["kind"]
    if a["type"] == b["type"] and a["type"] in ("Paragraph", "BlockQuote"):
        return False  # they would merge
    if a["type"] == "List" and (b["type"] == "List" and a["ordered"] == b["ordered"]):
        return False
    if a["type"] == "List" and second_text.startswith("  "):
        return False  # a continuation line of the last item
    return True


def fits_in_body(text: str) -> bool:
    return all(line.strip() and not line.startswith("@") and not METADATA_FORM.match(line)
               for line in text.split("\n"))


def table(kind: Node) -> str:
    def cell_text(cell: list[Node]) -> str:
        text = inlines(cell, True).replace("|", "/").strip()
        # A row holding "---" would read as a separator row.
        return text.replace("-", "\\-") if "---" in text else text

    def row(cells: list[list[Node]]) -> str:
        return "| " + " | ".join(cell_text(cell) for cell in cells) + " |"

    lines = [directive("table", kind["attrs"], title_of(kind["caption"]))]
    width = max([len(kind["headers"])] + [len(r) for r in kind["rows"]] + [1])
    if kind["headers"]:
        lines.append(row(kind["headers"]))
    lines.append("|" + "|".join(["---"] * width) + "|")
    lines += [row(cells) for cells in kind["rows"]]
    return "\n".join(lines)


def media(name: str, kind: Node) -> str:
    meta = kind.get("meta") or {}
    extra = [("src", kind["src"])] if kind["src"] else []
    for key in MEDIA_KEYS:
        if key in meta and meta[key] is not None:
            value = meta[key]
            extra.append((key, repr(value) if isinstance(value, float) else str(value)))
    return directive(name, kind["attrs"], title_of(kind["caption"]), extra)


def code(kind: Node) -> str:
    text: str = kind["code"]
    attrs = kind["attrs"]
    # A fence carries no attributes (not even its language as an attribute); @code does.
    has_attrs = attrs.get("id") is not None or bool(attrs.get("pairs"))
    if has_attrs and (not text or fits_in_body(text)):
        extra = [("lang", kind["lang"])] if kind.get("lang") and "lang" not in attrs.get("pairs", {}) else []
        head = directive("code", attrs, None, extra)
        return head + "\n" + text if text else head
    fence = "```"
    return f"{fence}{kind.get('lang') or ''}\n{text}\n{fence}" if text else f"{fence}{kind.get('lang') or ''}\n{fence}"


def list_text(kind: Node) -> str:
    lines: list[str] = []
    after: list[str] = []
    for number, item in enumerate(kind["items"], start=1):
        content = inlines(item["content"], True).strip()
        children = [t for t in (block_text(b) for b in item["children"]) if t]
        if kind["ordered"]:
            lines.append(f"{number}. {content}".rstrip())
            after += children
            continue
        lines.append(f"- {content}" if content else "-" if not children else "- ")
        for child in children:
            lines += ["  " + line for line in child.split("\n") if line.strip()]
    return "\n\n".join(["\n".join(lines)] + after)


def content_text(block: Node) -> str:
    """A block as content lines of a skill container: paragraphs keep their line breaks."""
    if block["kind"]["type"] == "Paragraph":
        return inlines(block["kind"]["content"], False)
    return block_text(block)


def skill_lines(kind: Node) -> list[str]:
    name = SKILL_NAMES[kind["skill_type"]]
    lines = [directive(name, kind["attrs"], title_of(kind["title"]))]
    reader = "container" if kind["skill_type"] in CONTAINERS else "leaf"
    lines += [line.strip() for line in body_lines(inlines(kind["content"], False), reader)]
    nested: list[str] = []
    for child in kind["children"]:
        if child["kind"]["type"] == "SkillBlock" and kind["skill_type"] in CONTAINERS:
            nested += skill_lines(child["kind"])
            continue
        # WEK containers hold only skill blocks: other blocks become content
        # lines, written before the nested blocks (a leaf would take them in).
        text = content_text(child)
        if child["kind"]["type"] == "Section":
            heading = inlines(child["kind"]["title"], True).strip()
            rest = [t for t in (content_text(b) for b in child["kind"]["children"]) if t]
            text = "\n".join(([f"## {heading}"] if heading else []) + rest)
        lines += [line.strip() for line in body_lines(text, reader)]
    lines += nested
    if kind["skill_type"] in CONTAINERS:
        lines.append("@/" + name)
    return lines
