"""Structural lint: the ten checks, their walks, passing entries and JSON form."""

import json
from pathlib import Path

import pytest

import brightloom
from conftest import corpus_skill_files

GOLDEN = Path(__file__).resolve().parent / "golden"

CHECKS = [
    "ClaimsWithoutEvidence", "BrokenReferences", "BrokenEvidenceLinks", "OrphanedMedia",
    "DuplicateIds", "EmptySections", "MissingMetadata", "EmptyFootnotes", "MalformedTables",
    "UndefinedTerms",
]


def lint(source):
    return json.loads(brightloom.lint(source))


def findings(source, check):
    """(message, severity, block_id) of one check's findings; [] when it passed."""
    entries = [r for r in lint(source) if r["check"] == check]
    if len(entries) == 1 and entries[0]["passed"]:
        return []
    assert all(not r["passed"] for r in entries)
    return [(r["message"], r["severity"], r["block_id"]) for r in entries]


def no_evidence(name):
    return (f"Claim '{name}' has no corresponding @evidence block in document", "Warning", name)


def broken_ref(target):
    return (f"Reference to '{target}' but no block with that ID exists", "Error", None)


def undefined(term, claim_id):
    return (f"Claim references term '{term}' which is not defined in any @definition block",
            "Warning", claim_id)


def test_empty_document_has_one_entry_per_check():
    results = lint("")
    assert [r["check"] for r in results] == CHECKS
    failed = [r for r in results if not r["passed"]]
    assert failed == [{
        "block_id": None,
        "check": "MissingMetadata",
        "message": "Document has no 'title' metadata",
        "passed": False,
        "severity": "Warning",
    }]


def test_clean_document_passes_everything():
    assert brightloom.lint("#title: Clean\n\nJust text.").count('"passed": true') == 10


def test_passing_entry_layout():
    out = brightloom.lint("#title: T")
    assert out.startswith(
        "[\n"
        "  {\n"
        '    "block_id": null,\n'
        '    "check": "ClaimsWithoutEvidence",\n'
        '    "message": "",\n'
        '    "passed": true,\n'
        '    "severity": "Warning"\n'
        "  },\n"
        "  {\n"
    )
    assert out.endswith("  }\n]")


CASES = {
    # ClaimsWithoutEvidence
    "anonymous claims count the claims before them": (
        "@claim: A\n\n@claim[c2]: B\n\n@claim: C",
        "ClaimsWithoutEvidence",
        [no_evidence("__anon_claim_0"), no_evidence("c2"), no_evidence("__anon_claim_2")],
    ),
    "one evidence block anywhere satisfies every claim": (
        "@claim: A\n\n@claim: B\n\n- item\n  > @evidence\n  > seen",
        "ClaimsWithoutEvidence", [],
    ),
    "claims inside list items are gathered": (
        "- item\n  @claim[deep]: x",
        "ClaimsWithoutEvidence", [no_evidence("deep")],
    ),
    # BrokenReferences
    "a repeated broken target is reported each time": (
        "See @ref[nowhere] and **@ref[nowhere]**.",
        "BrokenReferences", [broken_ref("nowhere"), broken_ref("nowhere")],
    ),
    "anonymous claim names are not block ids": (
        "@claim\nA\n\nSee @ref[__anon_claim_0].",
        "BrokenReferences", [broken_ref("__anon_claim_0")],
    ),
    "references to existing ids pass, also forward ones": (
        "See @ref[later] and @ref[fig].\n\n@code[later]\nx\n\n@figure[fig, src=a.png]",
        "BrokenReferences", [],
    ),
    "references in list items and footnotes are followed": (
        "- see @ref[a]\n\nNote ~cf. @ref[b]~",
        "BrokenReferences", [broken_ref("a"), broken_ref("b")],
    ),
    "titles, tables and code are not walked for references": (
        "@section: See @ref[t1]\nBody.\n\n@claim[c]: @ref[t2]\nok\n\n@evidence[e]\nok\n\n"
        "@table: @ref[t3]\n| @ref[t4] |\n| x |\n\n```\n@ref[t5]\n```",
        "BrokenReferences", [],
    ),
    # BrokenEvidenceLinks
    "refs attributes must name existing ids": (
        "@evidence[e1, refs=c1]: E\n\n@evidence[refs=gone]: F\n\n@claim[c1]: C",
        "BrokenEvidenceLinks",
        [("refs attribute points to 'gone' but no block with that ID exists", "Error", None)],
    ),
    "refs of sections, callouts, tables, media and skills are read": (
        "@section[s, refs=a]: S\nx\n\n@callout[refs=b]\ny\n\n@table[refs=c]\n| h |\n| r |\n\n"
        "@audio[refs=d, src=a.ogg]\n\n@step[st, refs=e]: z",
        "BrokenEvidenceLinks",
        [(f"refs attribute points to '{t}' but no block with that ID exists", "Error", carrier)
         for t, carrier in [("a", "s"), ("b", None), ("c", None), ("d", None), ("e", "st")]],
    ),
    "refs of code blocks are ignored": ("@code[refs=nothing]\nx", "BrokenEvidenceLinks", []),
    "refs value is trimmed": (
        "@claim[c, refs=  \u3000 ]: x\n\n@evidence[refs= c ]: y",
        "BrokenEvidenceLinks", [],
    ),
    # OrphanedMedia
    "media without src": (
        "@figure[f1]: Logo\n\n@audio\n\n@video[v1, src=]\n\n@figure[src=ok.png]",
        "OrphanedMedia",
        [("Figure block has empty src attribute", "Warning", "f1"),
         ("Audio block has empty src attribute", "Warning", None),
         ("Video block has empty src attribute", "Warning", "v1")],
    ),
    # DuplicateIds
    "duplicates reported in byte order of the id": (
        "@claim[b]: x\n\n@callout[a]\ny\n\n@code[b]\nz\n\n@section[a]: S\n> @step[a]: w\n\n@evidence[B]: v",
        "DuplicateIds",
        [("ID 'a' appears 3 times", "Error", "a"), ("ID 'b' appears 2 times", "Error", "b")],
    ),
    "byte order puts upper case before lower case before non-ASCII": (
        "@code[\u00e9]\nx\n\n@code[z]\nx\n\n@code[B]\nx\n\n@code[\u00e9]\nx\n\n@code[z]\nx\n\n@code[B]\nx",
        "DuplicateIds",
        [(f"ID '{i}' appears 2 times", "Error", i) for i in ["B", "z", "\u00e9"]],
    ),
    # EmptySections
    "a top-level empty section passes": ("@section[top]: Top", "EmptySections", []),
    "an empty section inside a section fails": (
        "@section[outer]: Outer\n> @section[inner]: Inner",
        "EmptySections", [("Section has no child blocks", "Warning", "inner")],
    ),
    "quotes, lists and skills do not deepen sections": (
        "> @section: Q\n\n- item\n  @section: L\n\n@skill: S\n@step: x\n@/skill",
        "EmptySections", [],
    ),
    # MissingMetadata
    "title metadata is enough": ("#title:\n\ntext", "MissingMetadata", []),
    "other metadata does not count": (
        "#Title: T\n#lang: en",
        "MissingMetadata", [("Document has no 'title' metadata", "Warning", None)],
    ),
    # EmptyFootnotes
    "empty footnotes anywhere in walked inlines": (
        "Text [see ~~](u) and **~~**.\n\n- item ~~\n\n@claim[c]\nx ~~\n\n@evidence\n~~~",
        "EmptyFootnotes", [("5 empty footnote(s) found", "Warning", None)],
    ),
    "footnotes in titles are not counted": ("@section: S ~~\nbody", "EmptyFootnotes", []),
    # MalformedTables
    "tables without headers or rows": (
        "@table[t1]: Cap\n| A | B |\n\n@table\n|---|\n| a |\n\n@table[ok]\n| h |\n|---|\n| r |",
        "MalformedTables",
        [("Table has no headers or no data rows", "Warning", "t1"),
         ("Table has no headers or no data rows", "Warning", None)],
    ),
    # UndefinedTerms
    "no definitions: terms are not checked": (
        "@claim[c1]\nThe **Widget** works.", "UndefinedTerms", [],
    ),
    "a term no definition defines": (
        "@definition\nAPI means application programming interface\n\n"
        "@claim[c1]\nThe **Widget** uses the *api*.",
        "UndefinedTerms", [undefined("Widget", "c1")],
    ),
    "emphasis in the definition names the term": (
        "@definition\nA *Widget* is a small part.\n\n@claim\nThe ** widget ** and the **Gadget**.",
        "UndefinedTerms", [undefined("Gadget", None)],
    ),
    "separators in order and the 99-byte bound": (
        "@definition\nbeta: " + "z" * 100 + " is long\n\n"
        "@definition\n" + "y" * 99 + " is fine\n\n"
        "@definition\n" + "x" * 100 + " is too long\n\n"
        "@claim[c]\n*beta* *" + "y" * 99 + "* **" + "x" * 100 + "**",
        "UndefinedTerms", [undefined("x" * 100, "c")],
    ),
    "full Unicode lower-casing": (
        "@definition\n*i\u0307stanbul* is a city\n\n@claim[c]\n**\u0130STANBUL** and **\u00c9COLE**",
        "UndefinedTerms", [undefined("\u00c9COLE", "c")],
    ),
    "terms are reported claim by claim": (
        "@definition\nfoo: a thing\n\n@claim[a]\n*x* *y*\n\n@section: S\n> @claim[b]\n> *z*",
        "UndefinedTerms", [undefined("x", "a"), undefined("y", "a"), undefined("z", "b")],
    ),
    "nested emphasis and list-item claims are not examined": (
        "@definition\nfoo: a thing\n\n@claim\n[**Deep**](u) ~*Note*~\n\n- item\n  @claim\n  **Hidden**",
        "UndefinedTerms", [],
    ),
}


@pytest.mark.parametrize("source, check, expected", CASES.values(), ids=CASES.keys())
def test_check(source, check, expected):
    assert findings(source, check) == expected


def test_every_result_has_five_keys_in_byte_order():
    for r in lint("@claim: x\n\n@ref[y]"):
        assert list(r) == ["block_id", "check", "message", "passed", "severity"]


def test_parse_error_is_reported():
    with pytest.raises(ValueError, match=r"^Parse error: \[ParseError"):
        brightloom.lint("text\n  @end\n")


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'source'"):
        brightloom.lint(None)
    assert brightloom.lint(source="x") == brightloom.lint("x")


def test_golden_document():
    source = (GOLDEN / "analysis.wek").read_text(encoding="utf-8")
    expected = (GOLDEN / "lint.json").read_text(encoding="utf-8")
    assert brightloom.lint(source) == expected
    assert all(not r["passed"] for r in json.loads(expected))


# ---- real skills ---------------------------------------------------------------

SKILLS = corpus_skill_files()


@pytest.mark.skipif(not SKILLS, reason="skill corpus not available")
@pytest.mark.parametrize("path", SKILLS, ids=[p.name for p in SKILLS])
def test_real_skills(path):
    results = lint(path.read_text(encoding="utf-8"))
    order = [CHECKS.index(r["check"]) for r in results]
    assert order == sorted(order) and set(order) == set(range(10))
    for r in results:
        assert r["severity"] in ("Error", "Warning")
        if r["passed"]:
            assert (r["message"], r["block_id"], r["severity"]) == ("", None, "Warning")
            assert order.count(CHECKS.index(r["check"])) == 1


from hypothesis import given, settings, strategies as st  # noqa: E402

WEK_LINES = st.sampled_from([
    "@claim[c]: x", "@claim", "@evidence", "@definition", "*term* is a thing", "**Term**",
    "@section[s]: S", "> @section: T", "- item", "  @claim", "@ref[c]", "see ~~", "@table",
    "| a |", "@figure[f]", "@code[c, refs=c]", "@callout[refs=s, type=warning]", "#title: T",
    "@skill[k]: K", "@step[c]: s", "@/skill", "", "text", "> quoted",
])


@settings(max_examples=200, deadline=None)
@given(st.lists(WEK_LINES, max_size=25))
def test_any_document_reports_each_check_in_order(lines):
    results = lint("\n".join(lines))
    order = [CHECKS.index(r["check"]) for r in results]
    assert order == sorted(order) and set(order) == set(range(10))
    for i in range(10):
        entries = [r for r in results if r["check"] == CHECKS[i]]
        single_pass = len(entries) == 1 and entries[0]["passed"]
        assert single_pass or not any(r["passed"] for r in entries)


@pytest.mark.parametrize("source", [
    "> " * 20000 + "@claim\n**x**",
    "**" * 20000 + "~~" + "**" * 20000,
    "".join("> " * i + "@section: s\n" for i in range(1, 300)),
], ids=["deep quotes", "deep strong", "deep sections"])
def test_hostile_nesting(source):
    assert [r["check"] for r in lint(source)][-1] == "UndefinedTerms"
