"""The 181 real pages of the article-extraction corpus, shared by the HTML
benchmarks: (page id, page text) in name order."""

import gzip
import os
import sys
from pathlib import Path


def corpus_dir() -> Path:
    here = Path(__file__).resolve().parents[1]
    candidates = [Path(os.environ["BRIGHTLOOM_CORPUS"])] if os.environ.get("BRIGHTLOOM_CORPUS") else []
    candidates += [here.parent / "shared" / "corpus", Path("/work/shared/corpus")]
    for candidate in candidates:
        if (candidate / "article-extraction").is_dir():
            return candidate / "article-extraction"
    sys.exit("article-extraction corpus not found (set BRIGHTLOOM_CORPUS)")


def load_pages():
    root = corpus_dir()
    pages = []
    for path in sorted((root / "html").glob("*.html.gz")):
        text = gzip.decompress(path.read_bytes()).decode("utf-8", "replace")
        pages.append((path.name[: -len(".html.gz")], text))
    return root, pages
