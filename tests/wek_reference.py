"""The WEK block grammar written out naively in Python, line by line: the
oracle that property tests compare the parser with. Inline content is kept as
("inlines", text) so that it can be compared through the inline oracle.

Character classes are restricted to what Python reports alike for the texts
the properties generate (ASCII letters and digits, a few non-ASCII letters).
"""

WHITE_SPACE = set("\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000")
WS = "".join(sorted(WHITE_SPACE))

SKILL_NAMES = {
    "skill": ("Skill", True), "step": ("Step", False), "verify": ("Verify", False),
    "precondition": ("Precondition", False), "output_contract": ("OutputContract", False),
    "decision": ("Decision", False), "tool": ("Tool", False), "fallback": ("Fallback", False),
    "red_flag": ("RedFlag", False), "example": ("Example", False), "scenario": ("Scenario", True),
    "artifact_skill": ("ArtifactSkill", True), "input_schema": ("InputSchema", False),
    "template": ("Template", False), "binding": ("Binding", False), "generate": ("Generate", False),
    "export": ("Export", False),
}
SEMANTIC_NAMES = {n: n.capitalize() for n in [
    "claim", "evidence", "definition", "theorem", "assumption", "result", "conclusion", "requirement",
    "recommendation"]}
LEGACY = ("legacy v1 syntax (@end) is no longer supported; run 'wek migrate-syntax <path>' "
          "to convert to v2")


def trim(s):
    return s.strip(WS)


def trim_start(s):
    return s.lstrip(WS)


def blank(s):
    return trim(s) == ""


def key_chars(s):
    return s != "" and all(c == "_" or c.isalnum() for c in s)


def utf8_len(s):
    return len(s.encode("utf-8"))


def I(text):
    return ("inlines", text)


def metadata_entry(line):
    if not line.startswith("#"):
        return None
    rest = line[1:]
    if ":" not in rest:
        return None
    key, value = rest.split(":", 1)
    if not key_chars(trim(key)):
        return None
    return trim(key), trim(value)


def is_ordered_list_line(line):
    t = trim_start(line)
    dot = t.find(". ")
    return dot > 0 and all(c in "0123456789" for c in t[:dot])


def is_fence(line):
    return line.startswith("```")


class Parser:
    def __init__(self, text):
        pieces = text.split("\n")
        if text and text.endswith("\n"):
            pieces.pop()
        self.lines, offset = [], 0
        for p in pieces:
            self.lines.append((p, offset))
            offset += utf8_len(p) + 1
        self.cur = 0

    def at_end(self):
        return self.cur >= len(self.lines)

    def line(self):
        return self.lines[self.cur][0]

    def offset(self):
        return self.lines[self.cur][1]

    def end_of(self, i):
        text, off = self.lines[i]
        return off + utf8_len(text)

    def parse(self):
        meta = {}
        while not self.at_end() and metadata_entry(self.line()) is not None:
            k, v = metadata_entry(self.line())
            meta[k] = v
            self.cur += 1
        blocks = []
        while not self.at_end():
            if blank(self.line()):
                self.cur += 1
                continue
            b = self.block()
            if b is not None:
                blocks.append(b)
        return {"metadata": meta, "blocks": blocks}

    def block(self):
        L = self.line()
        t = trim(L)
        if len(t) >= 3 and t.startswith("---") and set(t) == {"-"}:
            b = blk({"type": "ThematicBreak"}, self.offset(), self.end_of(self.cur))
            self.cur += 1
            return b
        if is_fence(trim_start(L)):
            return self.fenced_code()
        if L[0] == ">":
            return self.quote()
        if L[0] == "@":
            return self.directive()
        if L.startswith("- ") or L == "-":
            return self.unordered()
        if is_ordered_list_line(L):
            return self.ordered()
        return self.paragraph()

    def fenced_code(self):
        start, first = self.offset(), self.cur
        lang = trim(trim_start(self.line()).lstrip("`")) or None
        self.cur += 1
        code, last = [], first
        while not self.at_end():
            L = self.line()
            last = self.cur
            self.cur += 1
            if is_fence(trim_start(L)) and set(trim(L)) == {"`"}:
                break
            code.append(L)
        kind = {"type": "CodeBlock", "lang": lang, "attrs": attrs(), "code": "\n".join(code)}
        return blk(kind, start, self.end_of(last))

    def quote(self):
        start, texts, last = self.offset(), [], None
        while not self.at_end():
            L = self.line()
            if L == ">":
                texts.append("")
            elif L.startswith("> "):
                texts.append(L[2:])
            else:
                break
            last = self.cur
            self.cur += 1
        if last is None:  # ">x": a one-line quote of the rest of the line
            texts.append(self.line()[1:])
            last = self.cur
            self.cur += 1
        return blk({"type": "BlockQuote", "content": nested("\n".join(texts))}, start, self.end_of(last))

    def unordered(self):
        start, items, last = self.offset(), [], self.cur
        while not self.at_end():
            L = self.line()
            if L == "-":
                items.append({"content": I(""), "children": []})
                last = self.cur
                self.cur += 1
                continue
            if not L.startswith("- "):
                break
            last = self.cur
            self.cur += 1
            body = []
            while not self.at_end() and self.line().startswith("  ") and not blank(self.line()):
                body.append(trim_start(self.line()))
                last = self.cur
                self.cur += 1
            items.append({"content": I(trim(L[2:])), "children": nested("\n".join(body)) if body else []})
        return blk({"type": "List", "ordered": False, "items": items}, start, self.end_of(last))

    def ordered(self):
        start, items, last = self.offset(), [], self.cur
        while not self.at_end() and is_ordered_list_line(self.line()):
            L = self.line()
            items.append({"content": I(trim(L[L.find(". ") + 2:])), "children": []})
            last = self.cur
            self.cur += 1
        return blk({"type": "List", "ordered": True, "items": items}, start, self.end_of(last))

    def paragraph(self):
        def stops(L):
            return (blank(L) or L[0] in ">@" or L == "-" or L.startswith("- ") or is_fence(L)
                    or (L.startswith("---") and set(trim(L)) == {"-"}) or is_ordered_list_line(L)
                    or metadata_entry(L) is not None)

        if stops(self.line()):
            self.cur += 1
            return None
        start, lines, last = self.offset(), [], self.cur
        while not self.at_end() and not stops(self.line()):
            lines.append(self.line())
            last = self.cur
            self.cur += 1
        return blk({"type": "Paragraph", "content": I(" ".join(lines))}, start, self.end_of(last))

    # ---- directives

    def directive(self):
        start, first = self.offset(), self.cur
        name, a, text = directive_line(self.line()[1:])
        self.cur += 1
        if name in SKILL_NAMES:
            return self.skill_block(name, a, text, start)
        body, last = [], first
        while not self.at_end():
            L = self.line()
            if blank(L) or L[0] == "@" or metadata_entry(L) is not None:
                break
            body.append(L)
            last = self.cur
            self.cur += 1
        end = self.end_of(last)
        body_text = "\n".join(body)
        if name == "section":
            kind = {"type": "Section", "attrs": a, "title": I(text), "children": nested(body_text) if body else []}
        elif name == "callout":
            kind = {"type": "Callout", "callout_type": {"warning": "Warning", "info": "Info", "tip": "Tip"}.get(
                get(a, "type") or "note", "Note"), "attrs": a, "content": I(body_text)}
        elif name == "code":
            kind = {"type": "CodeBlock", "lang": get(a, "lang"), "attrs": a, "code": body_text}
        elif name == "table":
            kind = table(a, text, body_text)
        elif name in ("figure", "audio", "video"):
            kind = media(name.capitalize(), a, text)
        elif name in SEMANTIC_NAMES:
            kind = {"type": "SemanticBlock", "block_type": SEMANTIC_NAMES[name], "attrs": a,
                    "title": I(text) if text else None, "content": I(body_text)}
        else:
            kind = {"type": "Paragraph", "content": I(self.lines[first][0])}
        return blk(kind, start, end)

    def skill_block(self, name, a, text, start):
        skill_type, container = SKILL_NAMES[name]
        content, children, end = [], [], start
        while not self.at_end():
            L = self.line()
            t = trim(L)
            if t.startswith("@/"):
                if container and closing_name(t[2:]) == name:
                    end = self.end_of(self.cur)
                    self.cur += 1
                break
            if trim_start(L).startswith("@"):
                if not container:
                    break
                n, na, nt = directive_line(trim_start(L)[1:])
                if n in SKILL_NAMES:
                    off = self.offset()
                    self.cur += 1
                    children.append(self.skill_block(n, na, nt, off))
                    continue
            if t:
                content.append(t)
            end = self.end_of(self.cur)
            self.cur += 1
        kind = {"type": "SkillBlock", "skill_type": skill_type, "attrs": a, "title": I(text) if text else None,
                "content": I("\n".join(content)), "children": children}
        return blk(kind, start, end)


def closing_name(s):
    i = 0
    while i < len(s) and (s[i] == "_" or s[i].isalpha()):
        i += 1
    return s[:i]


def directive_line(s):
    i = 0
    while i < len(s) and s[i] not in ":[" and s[i] not in WHITE_SPACE:
        i += 1
    name, rest = s[:i], s[i:]
    a = attrs()
    if rest.startswith("[") and "]" in rest:
        close = rest.index("]")
        a = parse_attrs(rest[1:close])
        rest = rest[close + 1:]
    if rest.startswith(":"):
        rest = rest[1:]
    return name, a, trim(rest)


def attrs(id=None, pairs=None):
    return {"id": id, "pairs": dict(pairs or {})}


def get(a, key):
    return a["id"] if key == "id" else a["pairs"].get(key)


def unquote(v):
    if len(v) >= 2 and v[0] in "'\"" and v[0] == v[-1]:
        return v[1:-1]
    return v


def parse_attrs(text):
    a = attrs()
    text = trim(text)
    if not text:
        return a
    for i, part in enumerate(trim(p) for p in text.split(",")):
        if "=" in part:
            k, v = part.split("=", 1)
            k, v = trim(k), unquote(trim(v))
            if k == "id":
                a["id"] = v
            else:
                a["pairs"][k] = v
        elif i == 0:
            a["id"] = unquote(part)
    return a


def table(a, caption, body):
    headers, rows, first = [], [], True
    for raw in body.split("\n"):
        line = trim(raw)
        if not line:
            continue
        if not (line[0] == "|" and "---" in line):
            cells = [I(trim(p)) for p in line.lstrip("|").rstrip("|").split("|")]
            if first:
                headers = cells
            else:
                rows.append(cells)
        first = False
    return {"type": "Table", "attrs": a, "caption": I(caption) if caption else None, "headers": headers, "rows": rows}


def u32(v):
    digits = v[1:] if v.startswith("+") else v
    if digits and all(c in "0123456789" for c in digits) and int(digits) <= 0xFFFFFFFF:
        return int(digits)
    return None


def media(type_name, a, caption):
    pairs = dict(a["pairs"])
    src = pairs.pop("src", "")
    meta = {}
    for key in ("alt", "width", "height", "duration", "mime", "poster"):
        if key not in pairs:
            continue
        v = pairs.pop(key)
        if key in ("width", "height"):
            v = u32(v)
        elif key == "duration":
            try:
                v = float(v) if "_" not in v and not trim(v) != v else None
            except ValueError:
                v = None
        if v is not None:
            meta[key] = v
    return {"type": type_name, "attrs": {"id": a["id"], "pairs": pairs}, "caption": I(caption) if caption else None,
            "src": src, "meta": meta}


def blk(kind, start, end):
    return {"kind": kind, "span": {"start": start, "end": end}}


def nested(text):
    return Parser(text).parse()["blocks"]


def parse(source):
    if any(trim(line) == "@end" for line in source.split("\n")):
        return LEGACY
    return Parser(source).parse()


INLINE_FIELDS = {
    "Section": ["title"], "Paragraph": ["content"], "SemanticBlock": ["title", "content"],
    "Callout": ["content"], "Figure": ["caption"], "Audio": ["caption"], "Video": ["caption"],
    "SkillBlock": ["title", "content"],
}


def map_inlines(doc, f):
    """`doc` with every inline list (or ("inlines", text) marker) replaced by f(it)."""

    def opt(x):
        return None if x is None else f(x)

    def block(b):
        k = dict(b["kind"])
        t = k["type"]
        for field in INLINE_FIELDS.get(t, []):
            k[field] = opt(k[field])
        if t == "Table":
            k["caption"] = opt(k["caption"])
            k["headers"] = [f(c) for c in k["headers"]]
            k["rows"] = [[f(c) for c in row] for row in k["rows"]]
        if t in ("Section", "SkillBlock"):
            k["children"] = [block(c) for c in k["children"]]
        if t == "BlockQuote":
            k["content"] = [block(c) for c in k["content"]]
        if t == "List":
            k["items"] = [{"content": f(i["content"]), "children": [block(c) for c in i["children"]]}
                          for i in k["items"]]
        return {"kind": k, "span": b["span"]}

    return {"metadata": doc["metadata"], "blocks": [block(b) for b in doc["blocks"]]}
