#!/usr/bin/env bash
# Builds the release artefacts in a clean folder, as a release job would:
#   1. the sdist, from the working tree plus the Unicode Character Database
#      files the build reads (so that `pip install` of the sdist needs no
#      unicode-data package);
#   2. the wheel, built from that sdist in pip's isolated build environment,
#      with libstdc++ and libgcc linked in;
#   3. the manylinux wheel: `auditwheel repair` bundles the shared libraries the
#      extension modules need (md4c, gumbo, libsodium, ...) under the oldest
#      manylinux policy the wheel satisfies, then `auditwheel show` checks it.
# Prints the tag and size of the repaired wheel and leaves both artefacts in
# dist/ (or the folder given as the first argument).
#   scripts/build-wheel.sh [OUT_DIR]
# BRIGHTLOOM_WHEEL_MAX_BYTES (default 3 MiB) is the largest wheel it accepts.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_debian_packages
create_venv
cd "$BRIGHTLOOM_ROOT"

out="$(realpath -m "${1:-dist}")"
max_bytes="${BRIGHTLOOM_WHEEL_MAX_BYTES:-3145728}"
work="$BRIGHTLOOM_ROOT/build/release"
ucd_dir="${BRIGHTLOOM_UCD_DIR:-/usr/share/unicode}"
ucd_files=(UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt PropList.txt)

rm -rf "$work"
mkdir -p "$work/src/ucd" "$work/dist" "$work/wheelhouse" "$out"

log "staging the source tree in $work/src"
# Tracked and new files as they are now, less those deleted and not yet committed.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents -t "$work/src"
for file in "${ucd_files[@]}"; do
  cp "$ucd_dir/$file" "$work/src/ucd/"
done

log "building the sdist and, from it, the wheel"
PATH="$VENV/bin:$PATH" "$PY" -m build --outdir "$work/dist" \
  -Ccmake.define.BRIGHTLOOM_STATIC_CXX_RUNTIME=ON "$work/src" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; log "build failed; the whole log is $work/build.log"; exit 1; }
sdist="$(ls "$work"/dist/brightloom-*.tar.gz)"
wheel="$(ls "$work"/dist/brightloom-*.whl)"

log "repairing $(basename "$wheel")"
PATH="$VENV/bin:$PATH" "$VENV/bin/auditwheel" repair --strip -w "$work/wheelhouse" "$wheel" >"$work/repair.log" 2>&1 ||
  { cat "$work/repair.log" >&2; exit 1; }
repaired="$(ls "$work"/wheelhouse/brightloom-*.whl)"

# The wheel must need nothing outside the policy its tag names.
show="$(PATH="$VENV/bin:$PATH" "$VENV/bin/auditwheel" show "$repaired" 2>/dev/null)"
flat="$(tr -s '\n ' '  ' <<<"$show")"  # auditwheel wraps its sentences
tag="$(basename "$repaired" .whl | cut -d- -f3-)"
platform="${tag##*-}"
platform="${platform%%.*}"
if ! grep -q "consistent with the following platform tag: \"$platform\"" <<<"$flat"; then
  printf '%s\n' "$show" >&2
  log "auditwheel show: the repaired wheel is not consistent with its tag $platform"
  exit 1
fi
if grep -q "external shared libraries are required" <<<"$flat"; then
  printf '%s\n' "$show" >&2
  log "auditwheel show: the repaired wheel still needs libraries from the system"
  exit 1
fi

cp "$sdist" "$repaired" "$out/"
size="$(stat -c %s "$repaired")"
log "sdist: $out/$(basename "$sdist") ($(stat -c %s "$sdist") bytes)"
log "wheel: $out/$(basename "$repaired")"
log "tag:   $tag"
log "size:  $size bytes ($(numfmt --to=iec-i --suffix=B "$size"))"
if [ "$size" -gt "$max_bytes" ]; then
  log "the wheel is larger than $max_bytes bytes (BRIGHTLOOM_WHEEL_MAX_BYTES)"
  exit 1
fi
