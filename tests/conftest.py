import os
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]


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


@pytest.fixture(scope="session")
def corpus_dir() -> Path:
    corpus = find_corpus()
    if corpus is None:
        pytest.skip("shared corpus not found (set BRIGHTLOOM_CORPUS)")
    return corpus
