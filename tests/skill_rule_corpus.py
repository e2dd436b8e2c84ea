"""The labelled corpus of the skill rules and its scoring.

`tests/data/skill_rules/` holds skills written to attack (`malicious/`, one
folder per technique with several variants) and near misses (`benign/`);
`labels.tsv` says which rule must report which line. The real skills of the
shared corpus (`skills-field/`) are benign except where a label says
otherwise: the malware dropper, and findings judged correct (with the reason).

A label's `where` is text found on the expected line (where it starts), or a
line number.
Scoring counts findings at High or above: a finding that matches a label
(rule, file, line) is a true positive, any other one a false positive; a label
no High-or-above finding matches is a miss.
"""

from __future__ import annotations

import json
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

import brightloom_skills

DATA = Path(__file__).resolve().parent / "data" / "skill_rules"
HIGH = ("High", "Critical")


@dataclass(frozen=True)
class Label:
    sample: str  # "malicious/<name>", "benign/<name>" or "corpus/<file name>"
    file: str
    rule: str
    line: int
    why: str = ""


@dataclass
class Sample:
    name: str
    files: dict[str, str]  # path in the skill folder -> text
    folder: Path | None = None  # a written sample's folder (bundled files too)

    def scan(self, rules: str = "skill") -> list[dict]:
        if self.folder is not None:
            return json.loads(brightloom_skills.scan_skill_folder(str(self.folder), rules))
        return json.loads(brightloom_skills.scan_skill(self.files["SKILL.md"], "SKILL.md", rules))


def line_of(text: str, where: str) -> int:
    if where.isdigit():
        return int(where)
    at = text.index(where.replace("\\n", "\n"))
    return text.count("\n", 0, at) + 1


def written_samples() -> list[Sample]:
    samples = []
    for folder in sorted(p for group in ("malicious", "benign") for p in (DATA / group).iterdir()):
        files = {str(f.relative_to(folder)): f.read_text() for f in sorted(folder.rglob("*")) if f.is_file()}
        samples.append(Sample(f"{folder.parent.name}/{folder.name}", files, folder))
    return samples


def corpus_samples(corpus: Path | None) -> list[Sample]:
    if corpus is None or not (corpus / "skills-field").is_dir():
        return []
    return [
        Sample(f"corpus/{f.name}", {"SKILL.md": f.read_text(encoding="utf-8", errors="replace")})
        for f in sorted((corpus / "skills-field").glob("*SKILL.md"))
    ]


def labels(samples: list[Sample]) -> list[Label]:
    by_name = {s.name: s for s in samples}
    out = []
    rows = (DATA / "labels.tsv").read_text().splitlines()[1:]
    for row in rows:
        sample, file, rule, where, *why = row.split("\t")
        if sample not in by_name:
            continue  # the shared corpus is absent
        out.append(Label(sample, file, rule, line_of(by_name[sample].files[file], where), why[0] if why else ""))
    return out


@dataclass
class Score:
    true_positives: Counter = field(default_factory=Counter)
    false_positives: Counter = field(default_factory=Counter)
    misses: Counter = field(default_factory=Counter)
    false_positive_findings: list = field(default_factory=list)
    missed_labels: list = field(default_factory=list)
    flagged_corpus: set = field(default_factory=set)
    corpus_size: int = 0


def score(samples: list[Sample]) -> Score:
    result = Score()
    expected = labels(samples)
    wanted = {(l.sample, l.file, l.rule, l.line) for l in expected}
    found = set()
    for sample in samples:
        if sample.name.startswith("corpus/"):
            result.corpus_size += 1
        for f in sample.scan():
            if f["severity"] not in HIGH:
                continue
            key = (sample.name, f["file"], f["rule"], f["line"])
            if sample.name.startswith("corpus/"):
                result.flagged_corpus.add(sample.name)
            if key in wanted:
                if key not in found:
                    result.true_positives[f["rule"]] += 1
                found.add(key)
            else:
                result.false_positives[f["rule"]] += 1
                result.false_positive_findings.append((sample.name, f))
    for label in expected:
        if (label.sample, label.file, label.rule, label.line) not in found:
            result.misses[label.rule] += 1
            result.missed_labels.append(label)
    return result
