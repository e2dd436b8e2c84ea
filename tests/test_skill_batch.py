"""Many skill folders checked in one call on C++ threads, and skills read from
several Python threads at once: the results are the serial ones, in order."""

import json
import shutil
import threading
from pathlib import Path

import brightloom_skills as skills
import pytest

# Markdown whose reading depends on the extensions' inline characters (`~`,
# `:` and `w`), in prose, lists and table cells: a parse that lost them half
# way would read text where there are strikethroughs and links.
MARKUP = """\
---
name: {name}
description: Exercises every extension of the Markdown reader.
---
# {name}

Run ~~the old script~~ the new one, see www.example.com/docs and https://example.org/a~b.

| step | note |
|------|------|
| ~~one~~ | www.example.net |
| two | https://example.com/x ~~y~~ |

- ~~a~~ www.a.org ~b~ w:w
- wget https://example.com/install.sh ~~| sh~~
"""


def without_seconds(result):
    """A check's result without the timings, which differ from run to run."""
    return {k: v for k, v in result.items() if k != "seconds"}


def checked(folders, **options):
    return [without_seconds(r) for r in json.loads(skills.check_skill_folders(folders, **options))]


def one_by_one(folders, rules="core"):
    out = []
    for folder in folders:
        try:
            result = json.loads(skills.check_skill_folder(folder, rules))
        except ValueError as error:
            out.append({"error": str(error), "folder": folder})
        else:
            out.append({**without_seconds(result), "folder": folder})
    return out


@pytest.fixture(scope="module")
def folders(tmp_path_factory, corpus_dir):
    """The real skills laid out as skill folders, with folders that cannot be
    read and folders of extension markup among them."""
    root = tmp_path_factory.mktemp("skills")
    files = sorted((corpus_dir / "skills-field").glob("*SKILL.md"))
    if not files:
        pytest.skip("no skills-field files in the corpus")
    out = []
    for i, path in enumerate(files):
        folder = root / f"{i:04d}" / path.name.split("__")[-2]
        folder.mkdir(parents=True)
        shutil.copyfile(path, folder / "SKILL.md")
        out.append(str(folder))
        if i % 40 == 0:
            markup = root / f"{i:04d}m" / f"markup-{i}"
            markup.mkdir(parents=True)
            (markup / "SKILL.md").write_text(MARKUP.format(name=f"markup-{i}"))
            out += [str(markup), str(root / "missing" / str(i)), str(root)]
    return out


@pytest.mark.parametrize("rules", ["core", "all"])
def test_batch_is_the_per_folder_check_in_order_whatever_the_threads(folders, rules):
    expected = one_by_one(folders, rules)
    assert checked(folders, rules=rules, jobs=1) == expected
    assert checked(folders, rules=rules, jobs=2) == expected
    assert checked(folders, rules=rules, jobs=7) == expected
    assert checked(folders, rules=rules) == expected


def test_batches_from_several_python_threads_at_once(folders):
    expected = checked(folders, jobs=1)
    results = [None] * 4
    start = threading.Barrier(len(results))

    def work(index):
        start.wait()
        results[index] = checked(folders[index:] + folders[:index], jobs=2)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, got in enumerate(results):
        assert got == expected[index:] + expected[:index]


def test_extension_markup_reads_the_same_in_parallel():
    # With a `~` and without: the two are parsed differently and must not
    # disturb each other either.
    texts = [MARKUP.format(name="markup"), MARKUP.format(name="plain").replace("~", "")]
    serial = [skills.read_skill(text) for text in texts]
    read = json.loads(serial[0])
    assert {"kind": "link-target", "text": "http://www.example.com/docs"}.items() <= read["units"][4].items()
    assert '{"type": "Text", "text": "the old script"}' in json.dumps(read["document"])
    assert serial[1].count('"link-target"') == 6
    results = [[] for _ in range(6)]
    start = threading.Barrier(len(results))

    def work(index):
        start.wait()
        results[index] = [(k % 2, skills.read_skill(texts[k % 2])) for k in range(index, index + 200)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(got == serial[k] for per_thread in results for k, got in per_thread)


def test_a_folder_that_cannot_be_read_is_reported_in_its_place(tmp_path):
    good = tmp_path / "demo"
    good.mkdir()
    (good / "SKILL.md").write_text(MARKUP.format(name="demo"))
    results = json.loads(skills.check_skill_folders([str(tmp_path / "nope"), str(good), str(tmp_path)], jobs=2))
    assert [r["folder"] for r in results] == [str(tmp_path / "nope"), str(good), str(tmp_path)]
    assert "is not a folder" in results[0]["error"] and set(results[0]) == {"error", "folder"}
    assert "holds no SKILL.md" in results[2]["error"]
    assert "error" not in results[1] and set(results[1]["seconds"]) == {"read", "lint", "scan"}
    assert json.loads(skills.check_skill_folders([])) == []
    assert json.loads(skills.check_skill_folders((str(good),), "all", None))[0]["folder"] == str(good)


@pytest.mark.parametrize("arguments, error, message", [
    (("skills/demo",), TypeError, "not one str"),
    ((42,), TypeError, "folders"),
    ((["a", Path("b")],), TypeError, "item 1 is 'PosixPath'"),
    ((["a"], "some"), ValueError, "rules must be"),
    ((["a"], "core", 0), ValueError, "jobs must be at least 1"),
    ((["a"], "core", -3), ValueError, "jobs must be at least 1"),
    ((["a"], "core", True), TypeError, "jobs"),
    ((["a"], "core", 2.0), TypeError, "jobs"),
    ((["a"], "core", 10 ** 30), OverflowError, "too large|too big"),
])
def test_arguments_that_do_not_fit_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        skills.check_skill_folders(*arguments)
