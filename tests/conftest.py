import os
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]


# The thread stack the hostile-input tests run in: 128 KiB, the default on musl.
# AddressSanitizer's red zones make every frame several times larger, so the
# instrumented build gets room in proportion (a release frame budget, not more).
SMALL_THREAD_STACK = (128 << 10) * (4 if "asan" in os.environ.get("LD_PRELOAD", "") else 1)


def find_corpus() -> Path | None:
    """The shared real-world corpus: $BRIGHTLOOM_CORPUS, then <repo>/../shared/corpus,
    then /work/shared/corpus."""
    candidates = []
    if os.environ.get("BRIGHTLOOM_CORPUS"):
        candidates.append(Path(os.environ["BRIGHTLOOM_CORPUS"]))
    candidates += [REPO.parent / "shared" / "corpus", Path("/work/shared/corpus")]
    for candidate in candidates:
        if candidate.is_dir():
            return candidate
    return None


def corpus_skill_files() -> list[Path]:
    """The corpus's skills/*SKILL.md, sorted; empty without a corpus. For
    parametrizing at collection, where a fixture cannot reach."""
    corpus = find_corpus()
    return sorted((corpus / "skills").glob("*SKILL.md")) if corpus else []


@pytest.fixture(scope="session")
def corpus_dir() -> Path:
    corpus = find_corpus()
    if corpus is None:
        pytest.skip("shared corpus not found (set BRIGHTLOOM_CORPUS)")
    return corpus


# The one failure that parsing WEK source allows: a version-1 "@end" line.
LEGACY_MESSAGE = (
    'Parse error: [ParseError { message: "legacy v1 syntax (@end) is no longer supported; '
    "run 'wek migrate-syntax <path>' to convert to v2\", span: Span { start: 0, end: 0 } }]"
)
# White space as the parser trims it around a line.
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def has_legacy_line(source: str) -> bool:
    return any(line.strip(WHITE_SPACE) == "@end" for line in source.split("\n"))


def parse_or_legacy(parse, source: str):
    """parse(source), or None when the source has a version-1 line and parse
    fails with exactly the legacy message; any other failure propagates."""
    try:
        result = parse(source)
    except ValueError as error:
        assert str(error) == LEGACY_MESSAGE
        assert has_legacy_line(source), source
        return None
    assert not has_legacy_line(source), source
    return result
