"""SKILL.md export of a WEK skill."""

import hashlib
import json

import pytest

import brightloom


def export(source: str) -> str:
    return brightloom.export_skill_md(source)


def body_after_title(markdown: str) -> str:
    """The text after the front matter, the title line and its empty line."""
    return markdown.split("\n---\n\n", 1)[1].split("\n\n", 1)[1]


def test_worked_example_byte_for_byte():
    source = (
        "@skill[name=deploy, version=2, description=Ship it]: Deploy\n"
        "Deploy the service.\n"
        "@precondition\nTests pass.\n"
        "@step\nBuild.\n"
        "@step[order=5]\nRelease.\n"
        "@verify\nCheck health.\n"
        "@/skill\n"
    )
    expected = (
        "---\n"
        "name: deploy\n"
        "description: Ship it\n"
        "version: 2\n"
        f"hash: {brightloom.hash_skill(source)}\n"
        "---\n"
        "\n"
        "# deploy\n"
        "\n"
        "Deploy the service.\n"
        "\n"
        "## Prerequisites\n"
        "\n"
        "Tests pass.\n"
        "\n"
        "## Steps\n"
        "\n"
        "1. Build.\n"
        "5. Release.\n"
        "## Verification\n"
        "\n"
        "Check health.\n"
        "\n"
    )
    assert export(source) == expected
    canonical = (
        "Deploy the service.\nPrecondition\nTests pass.\nStep\nBuild.\n"
        "Step order=5\nRelease.\nVerify\nCheck health."
    )
    digest = hashlib.sha256(canonical.encode()).hexdigest()
    assert f"\nhash: sha256:{digest}\n" in expected


def test_skill_without_attributes_or_lead_text():
    source = "@skill\n@tool\nmake\n@/skill"
    assert export(source) == (
        "---\nname: unnamed\nversion: 1\n"
        f"hash: {brightloom.hash_skill(source)}\n---\n\n"
        "# unnamed\n\n## Commands\n\nmake\n\n"
    )


def test_empty_name_and_description():
    out = export("@skill[name=, description=]\n@/skill")
    assert out.startswith("---\nname: \nversion: 1\nhash: sha256:")
    assert out.endswith("---\n\n# \n\n")


def test_values_are_written_unquoted_and_unescaped():
    out = export('@skill[name="a: b", version=2.0-rc, description=x # y]\n@/skill')
    assert out.startswith("---\nname: a: b\ndescription: x # y\nversion: 2.0-rc\n")
    assert "\n# a: b\n" in out


@pytest.mark.parametrize(
    "orders, numbers",
    [
        (["", "", ""], ["1", "2", "3"]),
        (["[order=5]", "", "[order=2]"], ["5", "2", "2"]),
        (["[order=-3]", "[order=x]", "[order=]"], ["1", "2", "3"]),
        (["[order=+7]", "[order=007]", "[order=4294967295]"], ["7", "7", "4294967295"]),
        (["[order=4294967296]", "[order=4 5]", "[order=++1]"], ["1", "2", "3"]),
        (["[order=0]", "[order=1.5]", "[order=1e3]"], ["0", "2", "3"]),
    ],
    ids=["absent", "explicit", "invalid", "plus-and-zeros", "overflow-inner-space-double-plus", "zero-and-non-integers"],
)
def test_step_numbers(orders, numbers):
    steps = "".join(f"@step{attrs}\nS{i}\n" for i, attrs in enumerate(orders))
    out = export(f"@skill\n{steps}@/skill")
    expected = "".join(f"{n}. S{i}\n" for i, n in enumerate(numbers))
    assert body_after_title(out) == "## Steps\n\n" + expected


def test_steps_heading_is_written_once():
    source = "@skill\n@step\nA\n@verify\nCheck\n@step\nB\n@/skill"
    assert body_after_title(export(source)) == (
        "## Steps\n\n1. A\n## Verification\n\nCheck\n\n2. B\n"
    )


def test_empty_section_and_empty_step():
    source = "@skill\nLead.\n@fallback\n@step\n@/skill"
    assert body_after_title(export(source)) == "Lead.\n\n## Fallback\n\n## Steps\n\n1. \n"


HEADINGS = [
    ("verify", "Verification"),
    ("precondition", "Prerequisites"),
    ("output_contract", "Expected Output"),
    ("decision", "Options"),
    ("tool", "Commands"),
    ("fallback", "Fallback"),
    ("red_flag", "Anti-patterns"),
    ("example", "Examples"),
    ("input_schema", "Input Schema"),
    ("template", "Template"),
    ("binding", "Binding"),
    ("generate", "Generate"),
    ("export", "Export"),
]


@pytest.mark.parametrize("directive, heading", HEADINGS, ids=[d for d, _ in HEADINGS])
def test_section_headings(directive, heading):
    out = export(f"@skill\n@{directive}: Own title\nBody text\n@/skill")
    assert body_after_title(out) == f"## {heading}\n\nBody text\n\n"


@pytest.mark.parametrize(
    "directive, heading",
    [("skill", "Skill"), ("scenario", "Scenario"), ("artifact_skill", "Artifact Skill")],
)
def test_nested_containers_are_sections_without_their_children(directive, heading):
    source = f"@skill\n@{directive}\nInner\n@step\nNested\n@/{directive}\n@step\nOuter\n@/skill"
    assert body_after_title(export(source)) == f"## {heading}\n\nInner\n\n## Steps\n\n1. Outer\n"


def test_inline_text():
    source = (
        "@skill\n*em* **strong** `code` [link *x*](https://e.org) ![alt *y*](i.png) "
        "@ref[target] ~note~ \\*\n@/skill"
    )
    assert body_after_title(export(source)) == (
        "em strong `code` [link x](https://e.org) ![alt *y*](i.png) target note *\n\n"
    )


def test_multi_line_content_keeps_line_feeds():
    source = "@skill\nLine one\nLine two\n@step\nA\n\nB\n@/skill"
    assert body_after_title(export(source)) == "Line one\nLine two\n\n## Steps\n\n1. A\nB\n"


def test_hash_line_is_the_content_hash():
    source = "@skill[name=x, hash=stale]\nBody\n@step\nGo\n@/skill"
    assert f"\nhash: {brightloom.hash_skill(source)}\n" in export(source)


def test_first_top_level_skill_is_exported():
    source = "Intro.\n\n@skill[name=one]\n@/skill\n@skill[name=two]\n@/skill"
    assert export(source).startswith("---\nname: one\n")


@pytest.mark.parametrize(
    "source, message",
    [
        ("Plain text.", "No @skill block found"),
        ("> @skill\n> @/skill", "No @skill block found"),
        ("@skill\n@end", None),
    ],
    ids=["no-skill", "nested-skill", "parse-error"],
)
def test_errors(source, message):
    with pytest.raises(ValueError) as info:
        export(source)
    if message is None:
        assert info.value.args[0].startswith("Parse error: ")
    else:
        assert info.value.args == (message,)


def test_export_then_import_keeps_the_skill():
    source = (
        "@skill[name=deploy, description=Ship it, version=3]: Deploy\n"
        "Deploy the service.\n"
        "@precondition\nTests pass.\n"
        "@step\nBuild.\n"
        "@step\nRelease.\n"
        "@verify\nCheck health.\n"
        "@red_flag\nSkipping tests.\n"
        "@/skill\n"
    )
    block = json.loads(brightloom.import_skill_md(export(source)))["kind"]
    assert block["attrs"]["pairs"] == {
        "description": "Ship it",
        "hash": brightloom.hash_skill(source),
        "name": "deploy",
        "version": "3",
    }
    assert block["title"] == [{"type": "Text", "text": "deploy"}]
    assert block["content"] == [{"type": "Text", "text": "Deploy the service."}]
    children = [
        (c["kind"]["skill_type"], c["kind"]["attrs"]["pairs"], c["kind"]["content"][0]["text"])
        for c in block["children"]
    ]
    assert children == [
        ("Precondition", {}, "Tests pass."),
        ("Step", {"order": "1"}, "Build."),
        ("Step", {"order": "2"}, "Release."),
        ("Verify", {}, "Check health."),
        ("RedFlag", {}, "Skipping tests."),
    ]
