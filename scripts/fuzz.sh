#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each for a bounded
# time (default 60 seconds): scripts/fuzz.sh [seconds] [target...]
#
# Seeds come from the repository's examples and test fixtures and from the
# shared corpus ($BRIGHTLOOM_CORPUS or ../shared/corpus beside the
# repository). Before any fuzzing, every target runs the inputs that once made
# it fail (fuzz/regressions/<target>/, kept in the repository). What a run
# finds is kept in fuzz/out/<target>/: the growing corpus, and crash-*, leak-*,
# timeout-* or oom-* files for faults, which are also copied to
# fuzz/regressions/<target>/. A fault fails the script. Ends with a table of
# executions per second per target.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$BRIGHTLOOM_ROOT"

seconds="${1:-60}"
shift || true

# clang 14 cannot compile libstdc++ 12's <ranges>; Debian's clang 16 can.
install_fuzz_packages() {
  local wanted=(clang-16 libfuzzer-16-dev libclang-rt-16-dev cmake ninja-build pkg-config unicode-data libmd4c-dev
                libgumbo-dev libsodium-dev libyaml-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
                nlohmann-json3-dev python3)
  local missing=() pkg
  for pkg in "${wanted[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  # A cmake or ninja on PATH (from pip, say) serves as well as Debian's.
  if command -v cmake >/dev/null && command -v ninja >/dev/null; then
    missing=("${missing[@]/cmake/}"); missing=("${missing[@]/ninja-build/}")
    read -ra missing <<<"${missing[*]}"
  fi
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

find_corpus() {
  local candidate
  for candidate in "${BRIGHTLOOM_CORPUS:-}" "$BRIGHTLOOM_ROOT/../shared/corpus" /work/shared/corpus; do
    if [ -n "$candidate" ] && [ -d "$candidate" ]; then
      (cd "$candidate" && pwd)
      return 0
    fi
  done
  return 1
}

install_fuzz_packages
build=build/fuzz
log "building the fuzz targets in $build"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIGHTLOOM_PYTHON=OFF -DBRIGHTLOOM_FUZZ=ON >/dev/null
cmake --build "$build"

# ---- seeds -------------------------------------------------------------------
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{parse,json_ir,markdown,html,skill_md,migrate,signature,manifest,skill_reader,skill_front_matter,skill_rules}
corpus="$(find_corpus || true)"
[ -n "$corpus" ] || log "shared corpus not found: seeding from the repository only"

wek_files=()
while IFS= read -r -d '' f; do wek_files+=("$f"); done < <(find examples tests -name '*.wek' -print0)
md_files=()
while IFS= read -r -d '' f; do md_files+=("$f"); done < <(find tests -name '*.md' -not -path 'tests/data/skill_rules/*' -print0)
if [ -n "$corpus" ] && [ -d "$corpus/skills" ]; then
  while IFS= read -r -d '' f; do md_files+=("$f"); done < <(find "$corpus/skills" -name '*.md' -print0)
fi
cp "${wek_files[@]}" "$seeds/parse/"
cp "${wek_files[@]}" "$seeds/migrate/"
cp "${md_files[@]}" "$seeds/markdown/"
cp "${md_files[@]}" "$seeds/skill_md/"
cp "${md_files[@]}" "$seeds/skill_reader/"
# The skill rules' labelled skills and their bundled files, as code-block units (first byte 0x07).
while IFS= read -r -d '' f; do
  { printf '\x07'; cat "$f"; } >"$seeds/skill_rules/$(printf '%s' "$f" | sha1sum | cut -c1-16)"
done < <(find tests/data/skill_rules -type f ! -name '*.tsv' -print0)
if [ -n "$corpus" ] && [ -d "$corpus/skills-field" ]; then
  # Real SKILL.md files, and their front matter alone for the YAML target.
  python3 - "$corpus/skills-field" "$seeds" <<'PY'
import pathlib, sys
field, seeds = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for i, path in enumerate(sorted(field.glob("*SKILL.md"))):
    data = path.read_bytes()
    (seeds / "skill_reader" / f"field-{i}").write_bytes(data)
    (seeds / "skill_rules" / f"field-{i}").write_bytes(bytes([i % 32]) + data)
    parts = data.split(b"---", 2)
    if len(parts) == 3:
        (seeds / "skill_front_matter" / f"field-{i}").write_bytes(parts[1].strip(b"\r\n"))
PY
fi
"$build/fuzz/fuzz_seed_json_ir" "$seeds/json_ir" "${wek_files[@]}" "${md_files[@]}"
# WEK source and version-1 text quoted in the tests, one seed per literal.
python3 - "$seeds" <<'PY'
import ast, hashlib, pathlib, sys
seeds = pathlib.Path(sys.argv[1])
for test in pathlib.Path("tests").glob("test_*.py"):
    for node in ast.walk(ast.parse(test.read_text())):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and "\n" in node.value:
            data = node.value.encode()
            if len(data) > 20000:
                continue
            name = hashlib.sha1(data).hexdigest()[:16]
            targets = ["markdown", "skill_md"] if "markdown" in test.name or "skill_import" in test.name else ["parse", "migrate"]
            for target in targets:
                (seeds / target / name).write_bytes(data)
PY
if [ -n "$corpus" ] && [ -f "$corpus/commonmark/examples.json" ]; then
  python3 - "$corpus/commonmark/examples.json" "$seeds/markdown" <<'PY'
import json, pathlib, sys
out = pathlib.Path(sys.argv[2])
for example in json.loads(pathlib.Path(sys.argv[1]).read_text()):
    (out / f"commonmark-{example['example']}").write_text(example["markdown"])
PY
fi
if [ -n "$corpus" ]; then
  # Web pages, and the "#data" sections of the html5lib tree-construction tests.
  python3 - "$corpus" "$seeds/html" <<'PY'
import gzip, pathlib, sys
corpus, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for i, path in enumerate(sorted(corpus.rglob("*"))):
    if path.name.endswith((".html", ".html.gz")):
        data = path.read_bytes()
        if path.suffix == ".gz":
            data = gzip.decompress(data)
        (out / f"page-{i}").write_bytes(data[:200000])
    elif path.suffix == ".dat":
        for j, chunk in enumerate(path.read_bytes().split(b"#data\n")[1:]):
            (out / f"{path.stem}-{j}").write_bytes(chunk.split(b"\n#errors")[0])
PY
fi
printf '%s' 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' >"$seeds/signature/zero-key"
printf '%s' 'Zm9vYmFy' >"$seeds/signature/foobar"
printf '%s' 'Zm9=' >"$seeds/signature/stray-bits"
printf '%s' 'a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U=c2lnbmF0dXJlc2lnbmF0dXJlc2lnbmF0dXJlc2lnbmF0dXJlc2lnbmF0dXJlc2lnbmF0dXJlc2lnbmF0dXI=' >"$seeds/signature/pair"
# A folder signature file and the statement inside it.
python3 - "$seeds/manifest" <<'PY'
import base64, json, pathlib, sys
out = pathlib.Path(sys.argv[1])
statement = {"_type": "https://in-toto.io/Statement/v1",
             "subject": [{"name": name, "digest": {"sha256": "ab" * 32}, "annotations": {"size": 12}}
                         for name in ("SKILL.md", "scripts/run.sh", "r\u00e9sum\u00e9.md", "../up", "a//b")],
             "predicateType": "https://brightloom.dev/skill-folder/v1",
             "predicate": {"signer": {"keyid": "cd" * 32}, "signatureFile": "SKILL.sig.json"}}
payload = json.dumps(statement, indent=2).encode()
(out / "statement").write_bytes(payload)
(out / "envelope").write_text(json.dumps({
    "payloadType": "application/vnd.in-toto+json", "payload": base64.b64encode(payload).decode(),
    "signatures": [{"keyid": "cd" * 32, "sig": base64.b64encode(bytes(64)).decode()}]}, indent=2))
PY

# ---- runs --------------------------------------------------------------------
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do
    name="${exe##*/fuzz_}"
    [ "$name" = seed_json_ir ] || targets+=("$name")
  done
fi

# Inputs that once made a target fail are kept in fuzz/regressions/<target>/
# and run first, one by one: a fault that comes back fails before any fuzzing.
regressions=fuzz/regressions
replay_regressions() {
  local target="$1" inputs=()
  [ -d "$regressions/$target" ] || return 0
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$regressions/$target" -type f -print0 | sort -z)
  [ "${#inputs[@]}" -gt 0 ] || return 0
  log "replaying ${#inputs[@]} regression input(s) of $target"
  "$build/fuzz/fuzz_$target" -timeout=20 -rss_limit_mb=2560 "${inputs[@]}" >"fuzz/out/$target/regressions.log" 2>&1
}

# A fault found now becomes a regression input; commit it with its fix.
keep_artifacts() {
  local target="$1" out="$2" artifact
  for artifact in "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*; do
    [ -f "$artifact" ] || continue
    mkdir -p "$regressions/$target"
    cp "$artifact" "$regressions/$target/"
    log "kept $artifact as $regressions/$target/${artifact##*/}: add it to the repository with the fix"
  done
}

summary=()
status=0
for target in "${targets[@]}"; do
  mkdir -p "fuzz/out/$target"
  if ! replay_regressions "$target"; then
    status=1
    log "fuzz_$target fails on a regression input (log: fuzz/out/$target/regressions.log)"
    grep -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|invariant broken|ERROR: libFuzzer' \
      "fuzz/out/$target/regressions.log" >&2 || tail -30 "fuzz/out/$target/regressions.log" >&2
    summary+=("$(printf '%-12s %s' "$target" "REGRESSION")")
  fi
done
if [ "$status" -ne 0 ]; then
  printf '%s\n' "${summary[@]}"
  exit "$status"
fi
for target in "${targets[@]}"; do
  out="fuzz/out/$target"
  mkdir -p "$out/corpus"
  log "fuzzing $target for ${seconds}s"
  started=$(date +%s)
  rc=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/" \
    "$out/corpus" "$seeds/$target" >"$out/log" 2>&1 || rc=$?
  elapsed=$(( $(date +%s) - started ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    status=1
    log "fuzz_$target found a fault (log: $out/log)"
    keep_artifacts "$target" "$out"
    grep -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|invariant broken|ERROR: libFuzzer' "$out/log" >&2 || tail -30 "$out/log" >&2
  fi
  summary+=("$(printf '%-12s %8ss %12s runs %8s exec/s  %s' "$target" "$elapsed" "${runs:-?}" "${rate:-?}" \
    "$([ "$rc" -eq 0 ] && echo ok || echo FAULT)")")
done
log "fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$status"
