#!/usr/bin/env bash
# Runs the whole test suite on the newest CPython the machine has (the pyenv
# versions and python3.N on PATH), with the same abi3 wheel that the normal
# suite tests. Skips when that is the interpreter the normal suite runs on.
#   scripts/test-newest-python.sh         the newest interpreter only
#   scripts/test-newest-python.sh --all   every interpreter from 3.11 up
# Extra arguments after these go to pytest.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
setup_all
cd "$BRIGHTLOOM_ROOT"

all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi

# "major.minor.micro path" for every CPython 3.11+ found, newest first.
list_interpreters() {
  local candidates=() exe
  for exe in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3; do
    [ -x "$exe" ] && candidates+=("$exe")
  done
  for exe in python3 python3.{11..20}; do
    command -v "$exe" >/dev/null 2>&1 && candidates+=("$(command -v "$exe")")
  done
  for exe in "${candidates[@]}"; do
    # abi3 excludes the free-threaded builds.
    "$exe" -c 'import platform, sys, sysconfig
if (platform.python_implementation() == "CPython" and sys.version_info >= (3, 11)
        and not sysconfig.get_config_var("Py_GIL_DISABLED")):
    print("%d.%d.%d" % sys.version_info[:3], sys.executable)' 2>/dev/null || true
  done | sort -rV | awk '!seen[$1]++'
}

primary="$("$PY" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')"
mapfile -t found < <(list_interpreters)
if [ "$all" -eq 0 ]; then found=("${found[@]:0:1}"); fi
others=()
for entry in "${found[@]}"; do
  [ -n "$entry" ] && [ "${entry%% *}" != "$primary" ] && others+=("$entry")
done
if [ "${#others[@]}" -eq 0 ]; then
  log "no CPython newer than $primary on this machine: skipped"
  exit 0
fi

# The wheel from the normal suite's build directory (an incremental rebuild).
wheels="build/wheels"
rm -rf "$wheels"
log "building the abi3 wheel"
PATH="$VENV/bin:$PATH" "$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps \
  -Ccmake.build-type=Release -Ccmake.define.BRIGHTLOOM_WERROR=ON \
  -Ccmake.define.BRIGHTLOOM_FRAME_PROBE=ON -Cbuild-dir="build/{wheel_tag}" -w "$wheels" .
wheel="$(ls "$wheels"/brightloom-*-abi3-*.whl)"

status=0
for entry in "${others[@]}"; do
  version="${entry%% *}" exe="${entry#* }"
  venv="build/venv-$version"
  log "testing on CPython $version ($exe)"
  if [ ! -x "$venv/bin/python" ]; then
    "$exe" -m venv "$venv"
  fi
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r scripts/requirements-dev.txt
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  # From outside the repository, so that only the installed wheel is importable.
  (cd "$venv" && ./bin/python -c 'import brightloom, sys; print("==> brightloom from", brightloom.__file__, file=sys.stderr)')
  rc=0
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" || rc=$?
  [ "$rc" -eq 5 ] && rc=0
  [ "$rc" -eq 0 ] || status=1
done
exit "$status"
