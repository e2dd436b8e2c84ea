"""Small builders for JSON IR documents, for tests that need trees the WEK
syntax cannot write (nested sections, list children of ordered lists, ...)."""

import json


def text(s):
    return {"type": "Text", "text": s}


def inl(x):
    """A list of inlines from a string (one Text) or a list as is."""
    if x is None:
        return None
    return [text(x)] if isinstance(x, str) else x


def attrs(id=None, **pairs):
    return {"id": id, "pairs": pairs}


def block(kind):
    return {"kind": kind, "span": {"start": 0, "end": 0}}


def para(content):
    return block({"type": "Paragraph", "content": inl(content)})


def section(title, children=(), **kw):
    return block({"type": "Section", "attrs": attrs(**kw), "title": inl(title),
                  "children": list(children)})


def semantic(block_type, content, title=None):
    return block({"type": "SemanticBlock", "block_type": block_type, "attrs": attrs(),
                  "title": inl(title), "content": inl(content)})


def quote(*blocks):
    return block({"type": "BlockQuote", "content": list(blocks)})


def item(content, *children):
    return {"content": inl(content), "children": list(children)}


def lst(ordered, *items):
    return block({"type": "List", "ordered": ordered, "items": list(items)})


def media(kind, src, caption=None, meta=None, **kw):
    return block({"type": kind, "attrs": attrs(**kw), "caption": inl(caption), "src": src,
                  "meta": meta or {}})


def skill(skill_type, content="", title=None, children=(), **kw):
    return block({"type": "SkillBlock", "skill_type": skill_type, "attrs": attrs(**kw),
                  "title": inl(title), "content": inl(content) if content else [],
                  "children": list(children)})


def doc(*blocks, **metadata):
    return json.dumps({"metadata": metadata, "blocks": list(blocks)})


def documents():
    """A hypothesis strategy for arbitrary JSON IR documents (as JSON text)."""
    from hypothesis import strategies as st

    words = st.text(alphabet=st.sampled_from("ab *[]()|#>\n\r\"`@é-"), max_size=8)
    leaf_inline = st.one_of(
        words.map(text),
        words.map(lambda s: {"type": "InlineCode", "code": s}),
        st.tuples(words, words).map(lambda p: {"type": "Image", "alt": p[0], "src": p[1]}),
        words.map(lambda s: {"type": "Reference", "target": s}),
        st.just({"type": "SoftBreak"}),
        st.just({"type": "HardBreak"}),
    )
    inline = st.recursive(leaf_inline, lambda sub: st.one_of(
        st.lists(sub, max_size=3).map(lambda c: {"type": "Emphasis", "content": c}),
        st.lists(sub, max_size=3).map(lambda c: {"type": "Strong", "content": c}),
        st.lists(sub, max_size=3).map(lambda c: {"type": "Footnote", "content": c}),
        st.tuples(st.lists(sub, max_size=3), words).map(
            lambda p: {"type": "Link", "text": p[0], "url": p[1]}),
    ), max_leaves=4)
    inlines = st.lists(inline, max_size=4)
    opt_inlines = st.none() | inlines
    attr_sets = st.builds(lambda i, p: {"id": i, "pairs": p}, st.none() | words,
                          st.dictionaries(st.sampled_from(["k", "name", "order", "x y"]), words, max_size=2))
    meta = st.fixed_dictionaries({}, optional={
        "alt": words, "width": st.integers(0, 2**32 - 1), "height": st.integers(0, 2**32 - 1),
        "duration": st.floats(allow_nan=False, allow_infinity=False), "mime": words, "poster": words})
    skill_types = st.sampled_from([
        "Skill", "Step", "Verify", "Precondition", "OutputContract", "Decision", "Tool", "Fallback",
        "RedFlag", "Example", "Scenario", "ArtifactSkill", "InputSchema", "Template", "Binding",
        "Generate", "Export"])
    leaf_kind = st.one_of(
        inlines.map(lambda c: {"type": "Paragraph", "content": c}),
        st.builds(lambda t, a, ti, c: {"type": "SemanticBlock", "block_type": t, "attrs": a,
                                       "title": ti, "content": c},
                  st.sampled_from(["Claim", "Evidence", "Definition", "Recommendation"]),
                  attr_sets, opt_inlines, inlines),
        st.builds(lambda t, a, c: {"type": "Callout", "callout_type": t, "attrs": a, "content": c},
                  st.sampled_from(["Note", "Warning", "Info", "Tip"]), attr_sets, inlines),
        st.builds(lambda a, cap, h, r: {"type": "Table", "attrs": a, "caption": cap, "headers": h,
                                        "rows": r},
                  attr_sets, opt_inlines, st.lists(inlines, max_size=3),
                  st.lists(st.lists(inlines, max_size=3), max_size=3)),
        st.builds(lambda t, a, cap, s, m: {"type": t, "attrs": a, "caption": cap, "src": s, "meta": m},
                  st.sampled_from(["Figure", "Audio", "Video"]), attr_sets, opt_inlines, words, meta),
        st.builds(lambda l, a, c: {"type": "CodeBlock", "lang": l, "attrs": a, "code": c},
                  st.none() | words, attr_sets, words),
        st.just({"type": "ThematicBreak"}),
    )

    def containers(sub):
        children = st.lists(sub, max_size=3)
        return st.one_of(
            st.builds(lambda a, t, c: {"type": "Section", "attrs": a, "title": t, "children": c},
                      attr_sets, inlines, children),
            children.map(lambda c: {"type": "BlockQuote", "content": c}),
            st.builds(lambda o, items: {"type": "List", "ordered": o, "items": items}, st.booleans(),
                      st.lists(st.builds(lambda c, ch: {"content": c, "children": ch}, inlines, children),
                               max_size=3)),
            st.builds(lambda t, a, ti, c, ch: {"type": "SkillBlock", "skill_type": t, "attrs": a,
                                               "title": ti, "content": c, "children": ch},
                      skill_types, attr_sets, opt_inlines, inlines, children),
        )

    blocks = st.recursive(leaf_kind.map(block), lambda sub: containers(sub).map(block), max_leaves=8)
    metadata = st.dictionaries(st.sampled_from(["title", "summary", "k"]), words, max_size=3)
    return st.builds(lambda m, b: json.dumps({"metadata": m, "blocks": b}), metadata,
                     st.lists(blocks, max_size=4))
