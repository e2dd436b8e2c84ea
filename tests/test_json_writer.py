"""The JSON IR writer's byte layout at its edges: output that outgrows the
room first reserved for it, with strings whose escapes make them longer than
the room reserved for them as read; the depths where indentation is written
differently; numbers of every length."""

import json

import pytest

import brightloom


def layout(out):
    return json.dumps(json.loads(out), indent=2, ensure_ascii=False)


def paragraph_texts(out):
    texts = []
    for block in json.loads(out)["blocks"]:
        kind = block["kind"]
        assert kind["type"] == "Paragraph"
        texts.append("".join(x["text"] for x in kind["content"] if x["type"] == "Text"))
    return texts


# Tiny paragraphs give JSON IR over twenty times longer than the source, past
# the room reserved for it at first; the varied lengths of the escaped text,
# some far longer escaped than read, put the end of that room at many points
# of a Text inline.
LINES = [
    ('"' * (i % 5) + "\x01" * (i % 3) + "x" * (i % 2) + "\x1f" * (i % 4) + "é" * (i % 29 // 28) + "q")
    if i % 20
    else "\x01" * (30 + i % 97) + '"q'
    for i in range(20000)
]


@pytest.mark.parametrize("convert", [brightloom.parse, brightloom.import_markdown], ids=["parse", "import_markdown"])
def test_escaped_text_keeps_its_layout_while_the_buffer_grows(convert):
    source = "\n\n".join(LINES) + "\n"
    out = convert(source)
    assert len(out) > 20 * len(source.encode())
    assert out == layout(out)
    assert paragraph_texts(out) == LINES
    # Once more, into the buffer the first call left behind.
    assert convert(source) == out


@pytest.mark.parametrize("convert", [brightloom.parse, brightloom.import_markdown], ids=["parse", "import_markdown"])
@pytest.mark.parametrize("depth", [3, 4, 5, 7, 8, 9, 10, 40])
def test_layout_at_the_depths_where_indentation_changes(convert, depth):
    # Nested quotes put Text inlines, attributes, spans and block ends on
    # both sides of each depth where the writer changes how it indents.
    quote = "> " * depth
    out = convert(f'{quote}deep "text" *em* `c"o"de`\n{quote}\n{quote}@figure[src=a.png, id=f]: A *caption*\n')
    assert out == layout(out)
    assert '"code": "c\\"o\\"de"' in out


@pytest.mark.parametrize(
    "width", [0, 7, 10, 99, 100, 1000, 9999, 10000, 10203040, 99999999, 100000000, 101010101, 4294967295]
)
def test_numbers_are_written_with_all_their_digits(width):
    # Numbers are written as eight digits with the leading zeros cut, and in
    # another way from 10^8 up: both sides of the cut, zeros inside, and the
    # largest width.
    out = brightloom.parse(f"@figure[width={width}]")
    assert f'"width": {width}\n' in out
    assert json.loads(out)["blocks"][0]["kind"]["meta"] == {"width": width}


def test_spans_are_written_with_all_their_digits():
    # Offsets of one to six digits, with zeros inside and at the end.
    widths = [1, 9, 90, 900, 9000, 90000, 100000]
    source = "\n\n".join("w" * n for n in widths)
    out = brightloom.parse(source)
    spans = [block["span"] for block in json.loads(out)["blocks"]]
    starts = [sum(widths[:i]) + 2 * i for i in range(len(widths))]
    assert spans == [{"start": s, "end": s + n} for s, n in zip(starts, widths)]
    assert out == layout(out)
