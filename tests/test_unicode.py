"""The Unicode character tables of wek-core against independent sources.

The tables come from the Unicode Character Database 15.0.0 (see
wek-core/tools/gen_unicode.py). Every code point is checked against Python's
own `unicodedata` and `str.lower` and against the `regex` module's binary
properties. Each of those follows its own Unicode version, so two kinds of
difference are expected and allowed, nothing else:

- a code point assigned in one version and unassigned (Cn) in the other;
- the property changes between versions listed in KNOWN_CHANGES.

The decoder's handling of ill-formed UTF-8 is checked against Python's own
decoder, which also replaces each maximal subpart with one U+FFFD.
"""

import unicodedata

import pytest
from hypothesis import given
from hypothesis import strategies as st

TABLES_VERSION = "15.0.0"
SURROGATES = range(0xD800, 0xE000)
CODE_POINTS = [c for c in range(0x110000) if c not in SURROGATES]
NOT_PRINTABLE = {"Cc", "Cf", "Cn", "Co", "Cs", "Zl", "Zp"}


def _ranges(*spans):
    return frozenset(c for first, last in spans for c in range(first, last + 1))


# Property changes of code points assigned in both versions, by the Unicode
# version that made them (newer than the tables).
KNOWN_CHANGES = {
    # 16.0: the combining Latin small letters became Other_Alphabetic.
    ("Alphabetic", "16.0"): _ranges((0x0363, 0x036F), (0x1DD3, 0x1DE6)),
    # 16.0: spacing marks that ended Grapheme_Extend (Other_Grapheme_Extend
    # was reworked for the new grapheme cluster rules).
    ("Grapheme_Extend", "16.0"): frozenset([
        0x0CC0, 0x0CC7, 0x0CC8, 0x0CCA, 0x0CCB, 0x1715, 0x1734, 0x1B3B, 0x1B3D,
        0x1B43, 0x1B44, 0x1BAA, 0x1BF2, 0x1BF3, 0xA953, 0xA9C0, 0x111C0, 0x11235,
        0x1134D, 0x116B6, 0x1171E, 0x1193D, 0x11F41, 0x16FF0, 0x16FF1, 0x1D166, 0x1D16D,
    ]),
}


def known_changes(prop):
    return frozenset().union(*(v for (p, _), v in KNOWN_CHANGES.items() if p == prop))


@pytest.fixture(scope="module")
def probe():
    return pytest.importorskip("_brightloom_probe")


@pytest.fixture(scope="module")
def classes(probe):
    """{code point: (general category, set of class letters)} for every code point."""
    lines = probe.character_classes("".join(map(chr, CODE_POINTS))).split("\n")[:-1]
    assert len(lines) == len(CODE_POINTS)
    return {c: (line[:2], set(line[3:]) - {"-"}) for c, line in zip(CODE_POINTS, lines)}


def assigned_in_both(classes, other_category):
    """The code points that both our tables and the other source assign."""
    return [c for c in CODE_POINTS if classes[c][0] != "Cn" and other_category(c) != "Cn"]


def test_general_category_of_every_code_point_matches_unicodedata(classes):
    both = assigned_in_both(classes, lambda c: unicodedata.category(chr(c)))
    wrong = [c for c in both if classes[c][0] != unicodedata.category(chr(c))]
    assert wrong == []
    if unicodedata.unidata_version == TABLES_VERSION:
        assert len(both) == sum(1 for c in CODE_POINTS if classes[c][0] != "Cn")
    # Unassigned in one version only: characters that version added.
    assert len(both) > 140_000


@pytest.mark.parametrize(
    "letter, regex_property",
    [("A", "Alphabetic"), ("E", "Grapheme_Extend"), ("W", "White_Space")],
)
def test_binary_properties_of_every_code_point_match_the_regex_module(classes, letter, regex_property):
    regex = pytest.importorskip("regex")
    pattern = regex.compile(r"\p{%s}" % regex_property)
    unassigned = regex.compile(r"\p{Cn}")
    both = assigned_in_both(classes, lambda c: "Cn" if unassigned.match(chr(c)) else "")
    wrong = {c for c in both if (letter in classes[c][1]) != bool(pattern.match(chr(c)))}
    assert wrong <= known_changes(regex_property), sorted(map(hex, wrong - known_changes(regex_property)))


def test_derived_classes_follow_the_category(classes):
    for c, (category, letters) in classes.items():
        printable = category not in NOT_PRINTABLE and (category != "Zs" or c == 0x20)
        alphanumeric = "A" in letters or category in ("Nd", "Nl", "No")
        assert ("P" in letters, "N" in letters) == (printable, alphanumeric), (hex(c), category, letters)


def test_classes_of_characters_that_matter_here(probe):
    # A letter, a digit, a combining accent, a no-break space, a line separator,
    # an unassigned code point and U+0345 (a mark that is Alphabetic).
    lines = probe.character_classes("a\u00e9\u0663\u0301\u00a0\u2028\u0378\u0345").split("\n")[:-1]
    assert lines == ["Ll ANP", "Ll ANP", "Nd NP", "Mn EP", "Zs W", "Zl W", "Cn -", "Mn ANEP"]


def test_lower_casing_of_every_code_point_matches_str_lower(probe, classes):
    both = assigned_in_both(classes, lambda c: unicodedata.category(chr(c)))
    text = "".join(map(chr, both))
    assert probe.lower(text) == text.lower()


def test_final_sigma_next_to_every_code_point_matches_str_lower(probe, classes):
    # Capital sigma before, after and around each character, with a cased
    # letter on the other side; spaces end each context.
    both = assigned_in_both(classes, lambda c: unicodedata.category(chr(c)))
    text = " ".join(f"A\u03a3{x} {x}\u03a3 A{x}\u03a3 \u03a3{x}a A\u03a3{x}a" for x in map(chr, both))
    assert probe.lower(text) == text.lower()


@pytest.mark.parametrize(
    "text, lowered",
    [
        ("\u0130", "i\u0307"),  # special casing: one character becomes two
        ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),  # final sigma
        ("\u039f\u03a3 \u03a3", "\u03bf\u03c2 \u03c3"),  # a lone capital sigma is not final
        ("\u039f\u03a3\u0301", "\u03bf\u03c2\u0301"),  # a case-ignorable mark after it
        ("\u039f\u03a3\u0301\u039f", "\u03bf\u03c3\u0301\u03bf"),  # a letter after the mark
        ("I\u0307", "i\u0307"),  # no Lithuanian or Turkish rules: the root locale
        ("\U00010400", "\U00010428"),  # four-byte sequences
    ],
)
def test_lower_casing_cases(probe, text, lowered):
    assert probe.lower(text) == lowered


# Bytes around the edges of UTF-8 (stray trail bytes, overlong and surrogate
# leads, truncations), and well-formed text whose characters Python knows.
edge_bytes = st.sampled_from([
    0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA3, 0xBF, 0xC0, 0xC1,
    0xC2, 0xCE, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF,
])
known_text = st.text(st.characters(exclude_categories=("Cn",)), max_size=6)
utf8_bytes = st.lists(edge_bytes | st.integers(0, 255), max_size=12).map(bytes) | known_text.map(
    lambda t: t.encode("utf-8", "surrogatepass")
)


def as_text(data: bytes) -> str:
    return data.decode("latin-1")


@given(utf8_bytes)
def test_decoding_replaces_each_maximal_subpart_both_ways(probe, data):
    # Python's decoder substitutes one U+FFFD per maximal subpart too; decoding
    # backward yields the same code points.
    expected = " ".join(str(ord(ch)) for ch in data.decode("utf-8", "replace"))
    assert probe.decode_bytes(as_text(data)) == f"{expected}|{expected}"


@given(utf8_bytes)
def test_lower_casing_keeps_ill_formed_bytes_as_they_are(probe, data):
    # surrogateescape makes each ill-formed byte a lone surrogate, which
    # str.lower keeps and which ends a final-sigma context as ill-formed bytes do.
    expected = data.decode("utf-8", "surrogateescape").lower().encode("utf-8", "surrogateescape")
    assert probe.lower_bytes(as_text(data)) == as_text(expected)
