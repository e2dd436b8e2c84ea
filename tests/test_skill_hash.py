"""The skill content hash: canonical text, normalisation and skill selection."""

import hashlib

import pytest

import brightloom


def sha(text: str) -> str:
    return "sha256:" + hashlib.sha256(text.encode("utf-8")).hexdigest()


BASE = """@skill[name=deploy, version=1]: Deploy
Deploy safely
@step[order=1, hash=x]: Build step
Build
@verify
Check
@/skill
"""


def test_canonical_text_of_content_and_nested_blocks():
    expected = "Deploy safely\nStep order=1\nBuild\nVerify\nCheck"
    assert brightloom.hash_skill(BASE) == sha(expected)


def test_hash_text_format():
    h = brightloom.hash_skill(BASE)
    assert len(h) == 71
    assert h.startswith("sha256:")
    assert all(c in "0123456789abcdef" for c in h[7:])


def test_empty_skill_hashes_the_empty_text():
    empty = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    assert brightloom.hash_skill("@skill[name=x]: Title\n@/skill") == empty
    assert brightloom.hash_skill("@skill") == empty


@pytest.mark.parametrize(
    "edited",
    [
        BASE.replace("name=deploy", "name=other"),
        BASE.replace("version=1", "version=7"),
        BASE.replace("@skill[name=deploy, version=1]", "@skill[id9, name=deploy, hash=abc]"),
        BASE.replace(": Deploy\n", ": Another title\n", 1),
        BASE.replace("hash=x", "hash=y"),
        BASE.replace("@step[order=1, hash=x]", "@step[order=1]"),
        BASE.replace("@step[order=1, hash=x]: Build step", "@step[hash=x, order=1]: Renamed"),
        BASE.replace("@step[order=1, hash=x]", "@step[s1, order=1]"),
        BASE.replace("\n", "\r\n"),
        "  \n\n" + BASE + "\n\n",
    ],
    ids=[
        "name", "version", "skill-id-and-hash", "title", "step-hash", "step-hash-removed",
        "attr-order-and-step-title", "step-id", "crlf", "surrounding-blank-lines",
    ],
)
def test_edits_outside_the_content_keep_the_hash(edited):
    assert brightloom.hash_skill(edited) == brightloom.hash_skill(BASE)


@pytest.mark.parametrize(
    "edited",
    [
        BASE.replace("order=1", "order=2"),
        BASE.replace("@step[order=1, hash=x]", "@step[order=1, level=3]"),
        BASE.replace("Build\n", "Build it\n"),
        BASE.replace("Deploy safely", "Deploy carefully"),
        BASE.replace("@verify", "@fallback"),
        BASE.replace("@/skill", "@step\nMore\n@/skill"),
    ],
    ids=["step-attr", "step-attr-added", "step-text", "lead-text", "child-type", "extra-step"],
)
def test_edits_to_the_content_change_the_hash(edited):
    assert brightloom.hash_skill(edited) != brightloom.hash_skill(BASE)


def test_inline_markup_reduces_to_bare_text():
    source = "@skill\n@step\n`code` *em* **strong** [text](u) ![alt](src) @ref[r1] ~fn~\n@/skill"
    assert brightloom.hash_skill(source) == sha("Step\ncode em strong textu altsrc r1 fn")


def test_nested_containers_are_walked_in_order():
    source = (
        "@skill: S\nLead\n"
        "@scenario[when=late]: Late\nIntro\n@step[b=2, a=1]\nGo\n@/scenario\n"
        "@tool\nrun\n@/skill"
    )
    expected = "Lead\nScenario when=late\nIntro\nStep a=1 b=2\nGo\nTool\nrun"
    assert brightloom.hash_skill(source) == sha(expected)


def test_multi_line_content_keeps_its_line_feeds():
    source = "@skill\n@step\nDo one.\n\nStill step one.\n@/skill"
    assert brightloom.hash_skill(source) == sha("Step\nDo one.\nStill step one.")


def test_unicode_whitespace_is_trimmed_from_the_whole_text():
    # Inline code keeps white space through parsing; it lands at both ends here.
    padded = "@skill\n`\u3000`Lead `\u00a0\t`\n@/skill"
    assert brightloom.hash_skill(padded) == sha("Lead")
    inner = "@skill\nLead `\u00a0` end\n@/skill"
    assert brightloom.hash_skill(inner) == sha("Lead \u00a0 end")


def test_first_top_level_skill_is_hashed():
    source = "Intro.\n\n@skill\nFirst\n@/skill\n\n@skill\nSecond\n@/skill"
    assert brightloom.hash_skill(source) == sha("First")


@pytest.mark.parametrize(
    "source",
    [
        "",
        "Just a paragraph.",
        "> @skill\n> Inside\n> @/skill",
        "- item\n  @skill\n  Inside\n  @/skill",
        "@step\nA step alone",
        "@scenario\n@/scenario",
    ],
    ids=["empty", "paragraph", "skill-in-quote", "skill-in-list-item", "top-level-step", "scenario"],
)
def test_no_skill_block(source):
    with pytest.raises(ValueError) as info:
        brightloom.hash_skill(source)
    assert info.value.args == ("No @skill block found",)


def test_parse_error_comes_first():
    with pytest.raises(ValueError) as info:
        brightloom.hash_skill("@skill\n@end\n")
    assert info.value.args[0].startswith("Parse error: [ParseError { message: \"legacy v1 syntax")
