"""Where a lint result or a scan finding sits in WEK source: the lines of
blocks with an id, and the smallest block whose own text gives a finding."""

from __future__ import annotations

import json
from collections.abc import Callable, Iterator
from typing import Any


def block_lines(source: str, ir_text: str) -> dict[str, int]:
    """Line numbers (1-based) of the blocks with an id.

    Spans of blocks nested in sections, quotes and lists count from their
    container's own text, so such blocks get the line of the outermost block
    whose span counts from the source. Skill blocks share the source's offsets
    with the skill that holds them.
    """
    data = source.encode("utf-8")
    lines: dict[str, int] = {}

    def line_of(offset: int) -> int:
        return data.count(b"\n", 0, min(offset, len(data))) + 1

    def walk(block: dict[str, Any], anchor: int | None) -> None:
        kind = block["kind"]
        here = anchor if anchor is not None else line_of(block["span"]["start"])
        attrs = kind.get("attrs")
        if isinstance(attrs, dict) and attrs.get("id") is not None:
            lines.setdefault(attrs["id"], here)
        for child, child_anchor in children(kind, here, anchor):
            walk(child, child_anchor)

    def children(
        kind: dict[str, Any], here: int, anchor: int | None
    ) -> Iterator[tuple[dict[str, Any], int | None]]:
        kind_type = kind["type"]
        if kind_type == "SkillBlock":
            for child in kind["children"]:
                yield child, anchor
        elif kind_type == "Section":
            for child in kind["children"]:
                yield child, here
        elif kind_type == "BlockQuote":
            for child in kind["content"]:
                yield child, here
        elif kind_type == "List":
            for item in kind["items"]:
                for child in item["children"]:
                    yield child, here

    for block in json.loads(ir_text)["blocks"]:
        walk(block, None)
    return lines


def absolute_spans(ir_text: str) -> list[tuple[int, int]]:
    """Byte spans, in the source, of the top-level blocks and of the skill
    blocks inside them (whose spans count from the source too)."""
    spans: list[tuple[int, int]] = []

    def walk(block: dict[str, Any]) -> None:
        spans.append((block["span"]["start"], block["span"]["end"]))
        if block["kind"]["type"] == "SkillBlock":
            for child in block["kind"]["children"]:
                walk(child)

    for block in json.loads(ir_text)["blocks"]:
        walk(block)
    return spans


def record_lines(
    source: str,
    ir_text: str,
    records: list[dict[str, Any]],
    rescan: Callable[[str], list[dict[str, Any]]] | None = None,
) -> list[int | None]:
    """The line of each lint result or scan finding, where one can be told.

    A record with a block id takes the line of that block. With `rescan`, a
    finding without one takes the line of the smallest block whose own text,
    scanned alone, gives the same finding.
    """
    id_lines = block_lines(source, ir_text) if any(r.get("block_id") for r in records) else {}
    lines = [id_lines.get(r["block_id"]) if r.get("block_id") else None for r in records]
    unplaced = [i for i, r in enumerate(records) if lines[i] is None and not r.get("passed", False)]
    if rescan is None or not unplaced:
        return lines
    data = source.encode("utf-8")
    candidates = sorted(set(absolute_spans(ir_text)), key=lambda span: (span[1] - span[0], span[0]))
    found: dict[tuple[int, int], set[tuple[str, str]]] = {}
    for index in unplaced:
        key = (records[index]["rule"], records[index]["message"])
        for start, end in candidates:
            if (start, end) not in found:
                piece = data[start:end].decode("utf-8", errors="replace")
                found[(start, end)] = {(f["rule"], f["message"]) for f in rescan(piece)}
            if key in found[(start, end)]:
                lines[index] = data.count(b"\n", 0, start) + 1
                break
    return lines
