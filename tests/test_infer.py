"""Semantic inference: the eight rules, the threshold, the walk and the rewrite."""

import json
import math
import subprocess
from pathlib import Path

import pytest

import brightloom

GOLDEN = Path(__file__).resolve().parent / "golden"


def infer(source, *args, **kwargs):
    return json.loads(brightloom.infer(source, *args, **kwargs))


def kinds(blocks):
    """Each block as its type, or (semantic type, confidence, rule) when inferred."""
    out = []
    for b in blocks:
        k = b["kind"]
        pairs = k.get("attrs", {}).get("pairs", {})
        if k["type"] == "SemanticBlock" and pairs.get("_wek_inferred") == "true":
            out.append((k["block_type"], pairs["_wek_confidence"], pairs["_wek_infer_rule"]))
        else:
            out.append(k["type"])
    return out


def top(source, *args):
    return kinds(infer(source, *args)["blocks"])


DEFINITION = ("Definition", "0.80", "paragraph_definition")
CONCLUSION = ("Conclusion", "0.75", "paragraph_conclusion")
CLAIM = ("Claim", "0.55", "blockquote_short_claim")
EVIDENCE = ("Evidence", "0.70", "blockquote_with_citation")

RULES = {
    "definition": ("We define a widget as a small part.", [DEFINITION]),
    "is defined as": ("is defined as the thing", [DEFINITION]),
    "definition colon": ("Definition: a thing", [DEFINITION]),
    "recommendation": ("We recommend tests.",
                       [("Recommendation", "0.75", "paragraph_recommendation")]),
    "it is recommended": ("It is recommended to rest.",
                          [("Recommendation", "0.75", "paragraph_recommendation")]),
    "conclusion": ("In conclusion, yes.", [CONCLUSION]),
    "leading spaces are dropped": ("  Therefore, it works.", [CONCLUSION]),
    "leading Unicode white space is dropped": ("\u00a0\u3000THEREFORE it works.", [CONCLUSION]),
    "the phrase must come first": ("It follows, therefore, that it works.", ["Paragraph"]),
    "shorter than the phrase": ("Therefor", ["Paragraph"]),
    "markup is flattened": ("*We* **define** `x` here.", [DEFINITION]),
    "references and footnotes vanish": ("@ref[x]~note~Therefore so.", [CONCLUSION]),
    "assumption": ("Assuming that x holds.", [("Assumption", "0.70", "paragraph_assumption")]),
    "result": ("Results indicate growth.", [("Result", "0.65", "paragraph_result")]),
    "the result shows": ("The result shows nothing.", [("Result", "0.65", "paragraph_result")]),
    "warning callout with must": ("@callout[type=warning]\nYou MUST back up first",
                                  [("Requirement", "0.60", "callout_requirement")]),
    "warning callout with a word inside": ("@callout[type=warning]\nThe requirements doc",
                                           [("Requirement", "0.60", "callout_requirement")]),
    "note callout stays": ("@callout[type=note]\nYou MUST back up first", ["Callout"]),
    "warning callout without the words": ("@callout[type=warning]\nBack up first", ["Callout"]),
    "short quote is a claim": ("> One. Two!", [CLAIM]),
    "three sentence marks keep the quote": ("> One. Two?\n>\n> Three.", ["BlockQuote"]),
    "quote with a link is evidence": ("> One. Two. Three. See [src](http://x).", [EVIDENCE]),
    "link nested in strong counts": ("> Per **[src](http://x)**", [EVIDENCE]),
    "link inside a footnote counts": ("> Per the guide~see [src](http://x)~", [EVIDENCE]),
    "images and references are not links": ("> ![a](b.png) @ref[c]", [CLAIM]),
    "empty quote is a claim": (">", [CLAIM]),
    "list items are not annotated": ("- We define x.", ["List"]),
    "semantic blocks are not annotated": ("@claim\nWe define x.", ["SemanticBlock"]),
    "code is not annotated": ("```\nTherefore x\n```", ["CodeBlock"]),
}


@pytest.mark.parametrize("source, expected", RULES.values(), ids=RULES.keys())
def test_rules(source, expected):
    assert top(source) == expected


@pytest.mark.parametrize("threshold, expected", [
    (0.5, [("Result", "0.65", "paragraph_result"), CLAIM]),
    (0.55, [("Result", "0.65", "paragraph_result"), CLAIM]),
    (0.6, [("Result", "0.65", "paragraph_result"), "BlockQuote"]),
    (0.7, ["Paragraph", "BlockQuote"]),
    (1, ["Paragraph", "BlockQuote"]),
    (0.0, [("Result", "0.65", "paragraph_result"), CLAIM]),
    (-math.inf, [("Result", "0.65", "paragraph_result"), CLAIM]),
    (math.nan, ["Paragraph", "BlockQuote"]),
])
def test_threshold(threshold, expected):
    assert top("Results indicate growth.\n\n> Short.", threshold) == expected


def test_above_every_confidence_the_document_is_unchanged():
    source = "We define x.\n\n> q\n\n@callout[type=warning]\nmust\n\n@section: S\nTherefore y."
    assert brightloom.infer(source, 0.81) == brightloom.parse(source)
    assert brightloom.infer(source, min_confidence=math.nan) == brightloom.parse(source)


def test_replacement_keeps_span_and_drops_attributes():
    source = "Intro.\n\n@callout[w1, type=warning, x=y]\nYou shall pass"
    parsed = json.loads(brightloom.parse(source))["blocks"][1]
    inferred = infer(source)["blocks"][1]
    assert inferred["span"] == parsed["span"]
    assert inferred["kind"] == {
        "type": "SemanticBlock",
        "block_type": "Requirement",
        "attrs": {
            "id": None,
            "pairs": {
                "_wek_confidence": "0.60",
                "_wek_infer_rule": "callout_requirement",
                "_wek_inferred": "true",
            },
        },
        "title": None,
        "content": parsed["kind"]["content"],
    }


def test_quote_contents_are_walked_before_the_quote():
    source = "> We define x.\n>\n> plain text\n>\n> ```\n> code\n> ```\n>\n> more text"
    block = infer(source)["blocks"][0]["kind"]
    assert (block["type"], block["block_type"]) == ("SemanticBlock", "Claim")
    # The inner definition is no longer a paragraph; the code block is dropped.
    assert block["content"] == [
        {"type": "Text", "text": "plain text"},
        {"type": "SoftBreak"},
        {"type": "Text", "text": "more text"},
    ]


def test_inner_paragraph_with_link_is_not_seen_once_inferred():
    # The linked paragraph becomes a definition first, so the quote has no link left.
    block = infer("> We define [x](u).\n>\n> Short")["blocks"][0]["kind"]
    assert block["block_type"] == "Claim"
    assert block["content"] == [{"type": "Text", "text": "Short"}]


def test_nested_quotes_merge_only_direct_paragraphs():
    block = infer("> > inner. a. b. c.\n>\n> outer")["blocks"][0]["kind"]
    assert block["block_type"] == "Claim"
    assert block["content"] == [{"type": "Text", "text": "outer"}]


def test_sections_are_entered():
    blocks = infer("@section: S\nTherefore x.\n\n@section: T\n> short")["blocks"]
    assert kinds(blocks[0]["kind"]["children"]) == [CONCLUSION]
    assert kinds(blocks[1]["kind"]["children"]) == [CLAIM]


def test_integer_threshold_is_accepted():
    assert brightloom.infer("We define x.", 1) == brightloom.parse("We define x.")


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^argument 'min_confidence': must be real number, not str$"):
        brightloom.infer("x", "0.5")
    with pytest.raises(TypeError, match="argument 'min_confidence'"):
        brightloom.infer("x", None)
    with pytest.raises(ValueError, match=r"^Parse error: "):
        brightloom.infer("@end")


def test_golden_document():
    source = (GOLDEN / "analysis.wek").read_text(encoding="utf-8")
    expected = (GOLDEN / "infer.json").read_text(encoding="utf-8")
    assert brightloom.infer(source) == expected
    rules = {
        b["kind"]["attrs"]["pairs"]["_wek_infer_rule"]
        for b in walk(json.loads(expected)["blocks"])
        if "_wek_infer_rule" in b["kind"].get("attrs", {}).get("pairs", {})
    }
    assert len(rules) == 8


def walk(blocks):
    for b in blocks:
        yield b
        k = b["kind"]
        yield from walk(k.get("children", []) if k["type"] != "BlockQuote" else k["content"])


from hypothesis import given, settings, strategies as st  # noqa: E402

WEK_LINES = st.sampled_from([
    "We define x.", "Therefore y.", "> We assume z.", "> [l](u)", "> a. b. c.", ">", "",
    "@callout[type=warning]", "must", "@section: S", "- Therefore no", "text", "> > The result shows",
])


@settings(max_examples=200, deadline=None)
@given(st.lists(WEK_LINES, max_size=25))
def test_inference_only_rewrites_block_kinds_and_keeps_spans(lines):
    source = "\n".join(lines)
    assert brightloom.infer(source, 0.81) == brightloom.parse(source)
    before, after = json.loads(brightloom.parse(source)), infer(source, 0.0)
    assert [b["span"] for b in before["blocks"]] == [b["span"] for b in after["blocks"]]


def decimal_comma_locale(folder: Path) -> str:
    """A locale whose decimal point is a comma: German, compiled into `folder`
    (found through LOCPATH) so that the check needs no installed locale."""
    name = "de_DE.UTF-8"
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / name)],
                   capture_output=True, check=False)
    assert (folder / name / "LC_NUMERIC").is_file(), "localedef (Debian package locales) could not build de_DE"
    return name


def test_confidence_ignores_the_process_locale(tmp_path, monkeypatch):
    import locale
    monkeypatch.setenv("LOCPATH", str(tmp_path))
    name = decimal_comma_locale(tmp_path)
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
        assert locale.localeconv()["decimal_point"] == ","
        assert top("We define x.") == [DEFINITION]
        assert brightloom.infer("We define x.", 0.81) == brightloom.parse("We define x.")
    finally:
        locale.setlocale(locale.LC_ALL, saved)


@pytest.mark.parametrize("source", [
    "> " * 20000 + "Therefore x",
    "**" * 20000 + "We define" + "**" * 20000,
    "".join("> " * i + "@section: s\n" for i in range(1, 300)),
], ids=["deep quotes", "deep strong", "deep sections"])
def test_hostile_nesting(source):
    assert infer(source, 0.0)["blocks"]
