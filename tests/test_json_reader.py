"""Reading JSON IR back: `render(json_ir, format)` and its "Invalid JSON IR: " messages."""

import json
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import brightloom
from conftest import parse_or_legacy

REPO = Path(__file__).resolve().parents[1]
BLOCK_NAMES = (
    "`Section`, `Paragraph`, `SemanticBlock`, `Callout`, `Table`, `Figure`, `Audio`, "
    "`Video`, `CodeBlock`, `BlockQuote`, `List`, `SkillBlock`, `ThematicBreak`"
)
NO_ATTRS = '{"id":null,"pairs":{}}'


def doc(kind, span='{"start":0,"end":0}'):
    """A compact document holding one top-level block."""
    return '{"metadata":{},"blocks":[{"kind":%s,"span":%s}]}' % (kind, span)


def para(*inlines):
    return doc('{"type":"Paragraph","content":[%s]}' % ",".join(inlines))


def figure(meta):
    return doc('{"type":"Figure","attrs":%s,"caption":null,"src":"a.png","meta":%s}' % (NO_ATTRS, meta))


def section(children):
    return doc('{"type":"Section","attrs":%s,"title":[],"children":[%s]}' % (NO_ATTRS, children))


def block(kind):
    return '{"kind":%s,"span":[0,0]}' % kind


def read_error(text, fmt="json"):
    with pytest.raises(ValueError) as info:
        brightloom.render(text, fmt)
    return str(info.value)


def roundtrip(text):
    return json.loads(brightloom.render(text, "json"))


# ---- the render binding -----------------------------------------------------

def test_empty_object_names_the_first_missing_field():
    assert read_error("{}") == "Invalid JSON IR: missing field `metadata` at line 1 column 2"


def test_input_is_checked_before_the_format_name():
    assert read_error("not json", "nope") == "Invalid JSON IR: expected ident at line 1 column 2"
    assert read_error("{}", "") == "Invalid JSON IR: missing field `metadata` at line 1 column 2"


@pytest.mark.parametrize("fmt", ["", "HTML", " json"])
def test_unknown_format_after_a_valid_document(fmt):
    assert read_error('{"metadata":{},"blocks":[]}', fmt) == "Unknown format: " + fmt


def test_parse_output_reads_back_unchanged():
    source = (
        "#title: Demo\n#author: Ann\n\n@section[id=intro]: Intro\nHello **world** and `code`.\n\n"
        "- one\n- two\n\n> quoted\n\n---\n"
    )
    ir = brightloom.parse(source)
    assert brightloom.render(ir, "json") == ir
    assert brightloom.render(ir, "json") == brightloom.compile(source, "json")


def wek_sources():
    sources = [p.read_text() for p in sorted((REPO / "examples").glob("*.wek"))]
    sources += [p.read_text() for p in sorted((REPO / "tests").rglob("*.wek"))]
    return sources


def test_fixture_documents_read_back_unchanged(corpus_dir):
    sources = wek_sources() + [p.read_text() for p in sorted((corpus_dir / "skills").glob("*.md"))]
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text())
    sources += [e["markdown"] for e in examples]
    checked = 0
    for source in sources:
        ir = parse_or_legacy(brightloom.parse, source)
        if ir is None:
            continue
        assert brightloom.render(ir, "json") == ir
        checked += 1
    assert checked > 100


def test_imported_markdown_reads_back_unchanged(corpus_dir):
    examples = json.loads((corpus_dir / "commonmark" / "examples.json").read_text())
    for example in examples:
        ir = brightloom.import_markdown(example["markdown"])
        assert brightloom.render(ir, "json") == ir


# ---- what is accepted ---------------------------------------------------------

def test_records_in_array_form():
    text = '[{"k":"v"},[[["Paragraph",[["Text","hi"]]],[3,5]],[["ThematicBreak"],[0,0]]]]'
    assert roundtrip(text) == {
        "metadata": {"k": "v"},
        "blocks": [
            {"kind": {"type": "Paragraph", "content": [{"type": "Text", "text": "hi"}]},
             "span": {"start": 3, "end": 5}},
            {"kind": {"type": "ThematicBreak"}, "span": {"start": 0, "end": 0}},
        ],
    }


def test_unknown_keys_are_skipped_and_dropped():
    text = doc('{"extra":[1,{"x":[]}],"type":"Paragraph","content":[],"more":null}',
               '{"start":1,"end":2,"why":"not"}')
    text = text.replace('"blocks"', '"note":{"deep":[[[[]]]]},"blocks"')
    assert roundtrip(text)["blocks"] == [
        {"kind": {"type": "Paragraph", "content": []}, "span": {"start": 1, "end": 2}}]


def test_tag_may_stand_anywhere_in_the_object():
    assert roundtrip(doc('{"content":[],"type":"Paragraph"}'))["blocks"][0]["kind"]["type"] == "Paragraph"


def test_optional_fields_missing_or_null():
    kind = '{"type":"SemanticBlock","block_type":"Claim","attrs":{"pairs":{}},"content":[]}'
    out = roundtrip(doc(kind))["blocks"][0]["kind"]
    assert out == {"type": "SemanticBlock", "block_type": "Claim",
                   "attrs": {"id": None, "pairs": {}}, "title": None, "content": []}
    code = roundtrip(doc('{"type":"CodeBlock","lang":null,"attrs":%s,"code":"x"}' % NO_ATTRS))
    assert code["blocks"][0]["kind"]["lang"] is None


def test_repeated_map_keys_keep_the_later_value_and_sort():
    out = brightloom.render('{"metadata":{"b":"1","a":"2","b":"3"},"blocks":[]}', "json")
    assert out == '{\n  "metadata": {\n    "a": "2",\n    "b": "3"\n  },\n  "blocks": []\n}'


@pytest.mark.parametrize("value", ['"Warning"', '{"Warning":null}', '{"Warning":{}}'])
def test_enumeration_value_forms(value):
    kind = '{"type":"Callout","callout_type":%s,"attrs":%s,"content":[]}' % (value, NO_ATTRS)
    assert roundtrip(doc(kind))["blocks"][0]["kind"]["callout_type"] == "Warning"


@pytest.mark.parametrize("meta, written", [
    ('{"duration":3}', {"duration": 3.0}),
    ('{"duration":-0.5,"width":0,"height":4294967295}', {"width": 0, "height": 4294967295, "duration": -0.5}),
    ('{"alt":null,"mime":"image/png","poster":null}', {"mime": "image/png"}),
])
def test_media_meta_numbers(meta, written):
    out = brightloom.render(figure(meta), "json")
    assert json.loads(out)["blocks"][0]["kind"]["meta"] == written
    if meta == '{"duration":3}':
        assert '"duration": 3.0' in out


def test_spans_take_the_whole_unsigned_range():
    out = roundtrip(doc('{"type":"ThematicBreak"}', "[0,18446744073709551615]"))
    assert out["blocks"][0]["span"] == {"start": 0, "end": 18446744073709551615}


def test_escapes_and_non_ascii_text():
    out = roundtrip(para(r'{"type":"Text","text":"a\"b\\c\/\t\u00e9\ud83d\ude00 é"}'))
    assert out["blocks"][0]["kind"]["content"][0]["text"] == 'a"b\\c/\té\U0001F600 é'


def test_nested_blocks_and_inlines():
    inner = '{"type":"List","ordered":true,"items":[{"content":[{"type":"SoftBreak"}],"children":[%s]}]}' % (
        block('{"type":"BlockQuote","content":[]}'))
    text = section(block(inner))
    assert json.loads(brightloom.render(text, "json")) == json.loads(brightloom.render(
        brightloom.render(text, "json"), "json"))
    assert roundtrip(text)["blocks"][0]["kind"]["children"][0]["kind"]["items"][0]["children"][0][
        "kind"] == {"type": "BlockQuote", "content": []}


# ---- what is refused ------------------------------------------------------------

MALFORMED = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("   \n", "EOF while parsing a value at line 2 column 0"),
    ("[", "EOF while parsing a list at line 1 column 1"),
    ('{"metadata"', "EOF while parsing an object at line 1 column 11"),
    ('{"metadata":{"a":"b', "EOF while parsing a string at line 1 column 19"),
    ('{"metadata" {}', "expected `:` at line 1 column 13"),
    ('{"metadata":{} "blocks":[]}', "expected `,` or `}` at line 1 column 16"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[0 0]}]}',
     "expected `,` or `]` at line 1 column 69"),
    ('{"metadata":{},"blocks":[] x', "expected `,` or `}` at line 1 column 28"),
    ('{"metadata":{},"blocks":[]}\n\n}', "trailing characters at line 3 column 1"),
    ('{"metadata":{},"blocks":[],}', "trailing comma at line 1 column 28"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[0,0]},]}',
     "trailing comma at line 1 column 73"),
    ('{metadata:{}}', "key must be a string at line 1 column 2"),
    ("nul", "EOF while parsing a value at line 1 column 3"),
    ("tru e", "expected ident at line 1 column 4"),
    ("@", "expected value at line 1 column 1"),
    ('{"metadata":{"a":"\\x"}}', "invalid escape at line 1 column 20"),
    ('{"metadata":{"a":"\\u12G4"}}', "invalid escape at line 1 column 23"),
    ('{"metadata":{"a":"\\udc00"}}', "lone leading surrogate in hex escape at line 1 column 24"),
    ('{"metadata":{"a":"\\ud800\\u0041"}}', "lone leading surrogate in hex escape at line 1 column 30"),
    ('{"metadata":{"a":"\\ud800x"}}', "unexpected end of hex escape at line 1 column 25"),
    ('{"metadata":{"a":"x\ny"}}', "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"),
    ('{"metadata":{"a":"\ty"}}', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[01,2]}]}',
     "invalid number at line 1 column 68"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[-,2]}]}',
     "invalid number at line 1 column 68"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[1.,2]}]}',
     "invalid number at line 1 column 69"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[1e400,2]}]}',
     "number out of range at line 1 column 71"),
    # a point after an integer too long for 64 bits still needs a digit
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[123456789012345678901.,2]}]}',
     "invalid number at line 1 column 89"),
    ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak","x":123456789012345678901.e5},"span":[0,0]}]}',
     "invalid number at line 1 column 84"),
]


@pytest.mark.parametrize("text, message", MALFORMED)
def test_malformed_json(text, message):
    assert read_error(text) == "Invalid JSON IR: " + message


RECORD_ERRORS = [
    # the document
    ('{"metadata":{}}', "missing field `blocks` at line 1 column 15"),
    ('{"metadata":{},"metadata":{},"blocks":[]}', "duplicate field `metadata` at line 1 column 25"),
    ('{"metadata":[],"blocks":[]}', "invalid type: sequence, expected a map at line 1 column 12"),
    ('{"metadata":{"a":1},"blocks":[]}', "invalid type: integer `1`, expected a string at line 1 column 18"),
    ('{"metadata":{},"blocks":{}}', "invalid type: map, expected a sequence at line 1 column 24"),
    ('"doc"', 'invalid type: string "doc", expected struct Document at line 1 column 5'),
    ("[{}]", "invalid length 1, expected struct Document with 2 elements at line 1 column 4"),
    ("[{},[],1]", "trailing characters at line 1 column 8"),
    # blocks and spans
    ('{"metadata":{},"blocks":[{"span":[0,0]}]}', "missing field `kind` at line 1 column 39"),
    ('{"metadata":{},"blocks":[[{"type":"ThematicBreak"}]]}',
     "invalid length 1, expected struct Block with 2 elements at line 1 column 51"),
    (doc('{"type":"ThematicBreak"}', "[1]"),
     "invalid length 1, expected struct Span with 2 elements at line 1 column 68"),
    (doc('{"type":"ThematicBreak"}', "[1,2,3]"), "trailing characters at line 1 column 71"),
    (doc('{"type":"ThematicBreak"}', '{"start":-1,"end":0}'),
     "invalid value: integer `-1`, expected usize at line 1 column 76"),
    (doc('{"type":"ThematicBreak"}', '{"start":1.5,"end":0}'),
     "invalid type: floating point `1.5`, expected usize at line 1 column 77"),
    (doc('{"type":"ThematicBreak"}', '{"start":18446744073709551616,"end":0}'),
     "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column 94"),
    # floating point values are described in plain decimal, never with an exponent
    (doc('{"type":"ThematicBreak"}', '{"start":1e20,"end":0}'),
     "invalid type: floating point `100000000000000000000.0`, expected usize at line 1 column 78"),
    (doc('{"type":"ThematicBreak"}', '{"start":-2.5e-7,"end":0}'),
     "invalid type: floating point `-0.00000025`, expected usize at line 1 column 81"),
    (doc('{"type":"ThematicBreak"}', '{"start":-9223372036854775809,"end":0}'),
     "invalid type: floating point `-9223372036854776000.0`, expected usize at line 1 column 94"),
    (doc('{"type":"ThematicBreak"}', '{"start":-0,"end":0}'),
     "invalid type: floating point `-0.0`, expected usize at line 1 column 76"),
    (doc('{"type":"ThematicBreak"}', '{"start":"0","end":0}'),
     'invalid type: string "0", expected usize at line 1 column 77'),
    # the tag of a top-level block, checked as soon as it is read
    (para().replace("Paragraph", "paragraph"),
     "unknown variant `paragraph`, expected one of " + BLOCK_NAMES + " at line 1 column 52"),
    (doc("{\"type\":1}"), "invalid type: integer `1`, expected variant identifier at line 1 column 42"),
    (doc('{"content":[]}'), "missing field `type` at line 1 column 47"),
    (doc("[]"), "missing field `type` at line 1 column 35"),
    (doc("null"), "invalid type: null, expected internally tagged enum BlockKind at line 1 column 37"),
    # inside the kind of a top-level block: placed after its closing brace
    (doc('{"type":"Paragraph"}'), "missing field `content` at line 1 column 53"),
    (doc('{"type":"Section","attrs":%s,"children":[]}' % NO_ATTRS), "missing field `title` at line 1 column 96"),
    (doc('{"type":"Section","attrs":%s,"title":null,"children":[]}' % NO_ATTRS),
     "invalid type: null, expected a sequence at line 1 column 109"),
    (doc('{"type":"Paragraph","content":[],"content":[]}'), "duplicate field `content` at line 1 column 79"),
    (doc('["Paragraph"]'), "invalid length 0, expected struct variant BlockKind::Paragraph with 1 element at line 1 column 46"),
    (doc('["Paragraph",[],1]'), "invalid length 2, expected 1 element in sequence at line 1 column 51"),
    (doc('["ThematicBreak",1]'), "invalid length 1, expected 0 elements in sequence at line 1 column 52"),
    (doc('{"type":"Table","attrs":%s,"caption":null,"headers":[]}' % NO_ATTRS),
     "missing field `rows` at line 1 column 108"),
    (doc('{"type":"Figure","attrs":%s,"caption":null,"src":"a"}' % NO_ATTRS),
     "missing field `meta` at line 1 column 106"),
    (doc('{"type":"CodeBlock","lang":1,"attrs":%s,"code":""}' % NO_ATTRS),
     "invalid type: integer `1`, expected a string at line 1 column 103"),
    (doc('{"type":"List","ordered":"yes","items":[]}'),
     'invalid type: string "yes", expected a boolean at line 1 column 75'),
    (doc('{"type":"Paragraph","content":[{"type":"Text"}]}'), "missing field `text` at line 1 column 81"),
    (para('{"type":"Text","text":["x"]}'), "invalid type: sequence, expected a string at line 1 column 94"),
    (para('{"type":"Bold","content":[]}'),
     "unknown variant `Bold`, expected one of `Text`, `Emphasis`, `Strong`, `InlineCode`, `Link`, "
     "`Image`, `Reference`, `Footnote`, `SoftBreak`, `HardBreak` at line 1 column 94"),
    (para('{"type":"Text","type":"Text","text":""}'), "duplicate field `type` at line 1 column 105"),
    (para('{"type":10}'), "invalid value: integer `10`, expected variant index 0 <= i < 10 at line 1 column 77"),
    (para('["Link",[]]'), "invalid length 1, expected struct variant Inline::Link with 2 elements at line 1 column 77"),
    (section(block('{"type":"Sections"}')),
     "unknown variant `Sections`, expected one of " + BLOCK_NAMES + " at line 1 column 148"),
    (section(block('{"type":"ThematicBreak"}').replace("[0,0]", '{"start":0}')),
     "missing field `end` at line 1 column 159"),
    (section('{"kind":{"type":"ThematicBreak"}}'), "missing field `span` at line 1 column 140"),
    (figure('{"width":-1}'), "invalid value: integer `-1`, expected u32 at line 1 column 130"),
    (figure('{"width":4294967296}'), "invalid value: integer `4294967296`, expected u32 at line 1 column 138"),
    (figure('{"height":1.0}'), "invalid type: floating point `1.0`, expected u32 at line 1 column 132"),
    (figure('{"duration":"3"}'), 'invalid type: string "3", expected f64 at line 1 column 134'),
    (figure('{"alt":"x","alt":"y"}'), "duplicate field `alt` at line 1 column 139"),
    (figure("null"), "invalid type: null, expected struct MediaMeta at line 1 column 122"),
    (doc('{"type":"Paragraph","content":"x"}'), 'invalid type: string "x", expected a sequence at line 1 column 67'),
    (doc('{"type":"Callout","callout_type":"note","attrs":%s,"content":[]}' % NO_ATTRS),
     "unknown variant `note`, expected one of `Note`, `Warning`, `Info`, `Tip` at line 1 column 117"),
    (doc('{"type":"Callout","callout_type":{"Note":null,"Tip":null},"attrs":%s,"content":[]}' % NO_ATTRS),
     "invalid value: map, expected map with a single key at line 1 column 135"),
    (doc('{"type":"Callout","callout_type":{"Note":1},"attrs":%s,"content":[]}' % NO_ATTRS),
     "invalid type: integer `1`, expected unit at line 1 column 121"),
    (doc('{"type":"Callout","callout_type":3,"attrs":%s,"content":[]}' % NO_ATTRS),
     "invalid type: integer `3`, expected string or map at line 1 column 112"),
    (doc('{"type":"SemanticBlock","block_type":"Claim","attrs":{"id":null},"content":[]}'),
     "missing field `pairs` at line 1 column 111"),
    (doc('{"type":"SkillBlock","skill_type":"Skill","attrs":{"id":null,"pairs":{"a":true}},"title":null,'
         '"content":[],"children":[]}'),
     "invalid type: boolean `true`, expected a string at line 1 column 154"),
    (doc('{"type":"Paragraph","content":"tab\\tq\\"\\u0301\\u00e9"}'),
     'invalid type: string "tab\\tq\\"\\u{301}\u00e9", expected a sequence at line 1 column 86'),
]


@pytest.mark.parametrize("text, message", RECORD_ERRORS)
def test_record_errors(text, message):
    assert read_error(text) == "Invalid JSON IR: " + message


def test_kind_errors_are_placed_after_the_kind_object_in_writer_layout():
    ir = brightloom.parse("@section: Top\nSome *text*.\n")
    broken = ir.replace('"type": "Emphasis"', '"type": "Emph"')
    message = read_error(broken)
    lines = broken.split("\n")
    # the kind object of the top-level section closes on the line before "span"
    close = lines.index('      "span": {') - 1
    assert lines[close] == "      },"
    assert message.endswith(" at line %d column 7" % (close + 1))
    assert message.startswith("Invalid JSON IR: unknown variant `Emph`, expected one of `Text`")


def test_numbers_inside_unknown_keys_are_only_checked_for_syntax():
    assert roundtrip('{"metadata":{},"x":[1e999,-0.5E-99999999999],"blocks":[]}') == {"metadata": {}, "blocks": []}
    # inside a kind object every value is read in full
    assert read_error(doc('{"type":"Paragraph","x":1e999,"content":[]}')) == (
        "Invalid JSON IR: number out of range at line 1 column 62")


# ---- the depth limit ------------------------------------------------------------

def nested_strong(depth):
    """A paragraph whose content nests `depth` Strong inlines."""
    inline = '{"type":"Text","text":"x"}'
    for _ in range(depth):
        inline = '{"type":"Strong","content":[%s]}' % inline
    return para(inline)


def test_depth_limit_counts_every_array_and_object():
    # document, blocks, block, kind, content: 5 levels, then 2 per Strong and 1 for the Text object.
    assert brightloom.render(nested_strong(60), "json")  # 5 + 120 + 1 = 126 levels
    assert brightloom.render(nested_strong(60).replace('{"type":"Text","text":"x"}', "[\"Text\",\"x\"]"), "json")
    text = nested_strong(61)  # the Text object would open at depth 128
    column = text.index('{"type":"Text"') + 1
    assert read_error(text) == "Invalid JSON IR: recursion limit exceeded at line 1 column %d" % column


def test_unknown_keys_have_no_depth_limit():
    deep = "[" * 500 + "]" * 500
    assert roundtrip('{"metadata":{},"x":%s,"blocks":[]}' % deep) == {"metadata": {}, "blocks": []}


# ---- round trips ----------------------------------------------------------------

texts = st.text(st.characters(exclude_categories=("Cs",)), max_size=8)
ids = st.none() | texts
attrs = st.builds(lambda i, p: {"id": i, "pairs": p}, ids, st.dictionaries(texts, texts, max_size=3))


def inline_strategy():
    leaf = st.one_of(
        st.builds(lambda t: {"type": "Text", "text": t}, texts),
        st.builds(lambda t: {"type": "InlineCode", "code": t}, texts),
        st.builds(lambda a, s: {"type": "Image", "alt": a, "src": s}, texts, texts),
        st.builds(lambda t: {"type": "Reference", "target": t}, texts),
        st.just({"type": "SoftBreak"}),
        st.just({"type": "HardBreak"}),
    )

    def extend(children):
        lists = st.lists(children, max_size=3)
        return st.one_of(
            st.builds(lambda c: {"type": "Emphasis", "content": c}, lists),
            st.builds(lambda c: {"type": "Strong", "content": c}, lists),
            st.builds(lambda c: {"type": "Footnote", "content": c}, lists),
            st.builds(lambda c, u: {"type": "Link", "text": c, "url": u}, lists, texts),
        )

    return st.recursive(leaf, extend, max_leaves=6)


inlines = st.lists(inline_strategy(), max_size=3)
spans = st.builds(lambda s, e: {"start": s, "end": e}, st.integers(0, 2**64 - 1), st.integers(0, 2**64 - 1))
META_ORDER = ["alt", "width", "height", "duration", "mime", "poster"]
meta = st.fixed_dictionaries({}, optional={
    "alt": texts, "width": st.integers(0, 2**32 - 1), "height": st.integers(0, 2**32 - 1),
    "duration": st.integers(0, 10**7).map(lambda n: n / 8), "mime": texts, "poster": texts,
}).map(lambda m: {k: m[k] for k in META_ORDER if k in m})


def media(name):
    return st.builds(lambda a, c, s, m: {"type": name, "attrs": a, "caption": c, "src": s, "meta": m},
                     attrs, st.none() | inlines, texts, meta)


def block_strategy():
    leaf = st.one_of(
        st.builds(lambda c: {"type": "Paragraph", "content": c}, inlines),
        st.builds(lambda t, a, ti, c: {"type": "SemanticBlock", "block_type": t, "attrs": a, "title": ti,
                                       "content": c},
                  st.sampled_from(["Claim", "Evidence", "Recommendation"]), attrs, st.none() | inlines, inlines),
        st.builds(lambda t, a, c: {"type": "Callout", "callout_type": t, "attrs": a, "content": c},
                  st.sampled_from(["Note", "Warning", "Info", "Tip"]), attrs, inlines),
        st.builds(lambda a, c, h, r: {"type": "Table", "attrs": a, "caption": c, "headers": h, "rows": r},
                  attrs, st.none() | inlines, st.lists(inlines, max_size=2),
                  st.lists(st.lists(inlines, max_size=2), max_size=2)),
        media("Figure"), media("Audio"), media("Video"),
        st.builds(lambda l, a, c: {"type": "CodeBlock", "lang": l, "attrs": a, "code": c}, ids, attrs, texts),
        st.just({"type": "ThematicBreak"}),
    )

    def wrap(kind):
        return st.builds(lambda k, s: {"kind": k, "span": s}, kind, spans)

    def extend(children):
        kids = st.lists(children, max_size=2)
        return wrap(st.one_of(
            st.builds(lambda a, t, c: {"type": "Section", "attrs": a, "title": t, "children": c}, attrs, inlines, kids),
            st.builds(lambda c: {"type": "BlockQuote", "content": c}, kids),
            st.builds(lambda o, i: {"type": "List", "ordered": o, "items": i}, st.booleans(),
                      st.lists(st.builds(lambda c, k: {"content": c, "children": k}, inlines, kids), max_size=2)),
            st.builds(lambda t, a, ti, c, ch: {"type": "SkillBlock", "skill_type": t, "attrs": a, "title": ti,
                                               "content": c, "children": ch},
                      st.sampled_from(["Skill", "Step", "OutputContract", "Export"]), attrs,
                      st.none() | inlines, inlines, kids),
        ))

    return st.recursive(wrap(leaf), extend, max_leaves=5)


documents = st.builds(lambda m, b: {"metadata": m, "blocks": b},
                      st.dictionaries(texts, texts, max_size=3), st.lists(block_strategy(), max_size=3))


def writer_layout(value):
    """The writer's layout: two-space indentation, sorted maps, non-ASCII unescaped."""
    return json.dumps(value, indent=2, ensure_ascii=False)


def sort_maps(document):
    document = json.loads(json.dumps(document))
    document["metadata"] = dict(sorted(document["metadata"].items(), key=lambda kv: kv[0].encode()))

    def walk(value):
        if isinstance(value, dict):
            if set(value) == {"id", "pairs"}:
                value["pairs"] = dict(sorted(value["pairs"].items(), key=lambda kv: kv[0].encode()))
            for v in value.values():
                walk(v)
        elif isinstance(value, list):
            for v in value:
                walk(v)

    walk(document)
    return document


def depth(value):
    if isinstance(value, dict):
        return 1 + max((depth(v) for v in value.values()), default=0)
    if isinstance(value, list):
        return 1 + max((depth(v) for v in value), default=0)
    return 0


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(documents)
def test_written_documents_read_back_identically(document):
    document = sort_maps(document)
    if depth(document) > 127:
        return
    text = writer_layout(document)
    assert brightloom.render(text, "json") == text
    compact = json.dumps(document, separators=(",", ":"), ensure_ascii=True)
    assert brightloom.render(compact, "json") == text


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text(max_size=300), min_size=1, max_size=4))
def test_parsed_documents_read_back_identically(lines):
    source = "\n".join(lines)
    ir = parse_or_legacy(brightloom.parse, source)
    if ir is None:
        return
    if depth(json.loads(ir)) <= 127:
        assert brightloom.render(ir, "json") == ir

