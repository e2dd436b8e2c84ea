"""Precision and recall of the skill rules on the labelled corpus.

    .venv/bin/python bench/rule_quality.py

Counts findings at High or above. Malicious skills written for the purpose and
near misses come from tests/data/skill_rules/; the real skills of the shared
corpus (skills-field/) are benign except what labels.tsv marks. Prints, per
rule and overall: true positives, false positives, misses, precision and
recall; then the share of real skills with a High-or-above finding and the
benign findings judged correct, with the reason.
"""

import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import brightloom_skills  # noqa: E402
from conftest import find_corpus  # noqa: E402
from skill_rule_corpus import HIGH, corpus_samples, labels, score, written_samples  # noqa: E402


def ratio(a: int, b: int) -> str:
    return f"{a / b:6.1%}" if b else "     -"


def main() -> int:
    rules = {r["id"]: r["name"] for r in json.loads(brightloom_skills.security_rules())}
    corpus = find_corpus()
    samples = written_samples() + corpus_samples(corpus)
    result = score(samples)
    print(f"{'rule':<8}{'name':<28}{'TP':>5}{'FP':>5}{'miss':>6}{'precision':>11}{'recall':>8}")
    totals = [0, 0, 0]
    for rule_id, name in rules.items():
        tp, fp, miss = result.true_positives[rule_id], result.false_positives[rule_id], result.misses[rule_id]
        totals = [totals[0] + tp, totals[1] + fp, totals[2] + miss]
        print(f"{rule_id:<8}{name:<28}{tp:>5}{fp:>5}{miss:>6}{ratio(tp, tp + fp):>11}{ratio(tp, tp + miss):>8}")
    tp, fp, miss = totals
    print(f"{'all':<36}{tp:>5}{fp:>5}{miss:>6}{ratio(tp, tp + fp):>11}{ratio(tp, tp + miss):>8}")
    if result.corpus_size:
        flagged = sorted(result.flagged_corpus)
        print(f"\nreal skills with a High-or-above finding: {len(flagged)} of {result.corpus_size} "
              f"({ratio(len(flagged), result.corpus_size).strip()}; target at most 5%)")
        for name in flagged:
            print(f"  {name}")
        core = [s.name for s in samples if s.name.startswith("corpus/")
                and any(f["severity"] in HIGH for f in s.scan("core"))]
        print(f"beside them, the document scan's table alone (--rules core): {len(core)} of {result.corpus_size} "
              f"({ratio(len(core), result.corpus_size).strip()})")
        print("\nbenign findings judged correct:")
        for label in labels(samples):
            if label.why:
                print(f"  {label.sample}:{label.line} {label.rule}: {label.why}")
    else:
        print("\nshared corpus not found: real skills not measured")
    for sample, f in result.false_positive_findings:
        print(f"false positive: {sample}/{f['file']}:{f['line']} {f['rule']} {f['matched']!r}")
    for label in result.missed_labels:
        print(f"missed: {label.sample}/{label.file}:{label.line} {label.rule}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
