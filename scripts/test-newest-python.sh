#!/usr/bin/env bash
# Runs the whole test suite on the newest CPython the machine has (the pyenv
# versions and python3.N on PATH), with the same abi3 wheel that the normal
# suite tests. When that is the interpreter the normal suite runs on, pyenv is
# asked for a newer one; failing that, the script says loudly that it ran
# nothing (and exits 0).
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

# When the machine has no newer CPython, pyenv (where present) installs its
# newest 3.x release; that needs the network and CPython's build dependencies.
install_newest_with_pyenv() {
  command -v pyenv >/dev/null 2>&1 || { log "pyenv not found"; return 1; }
  local newest
  newest="$(pyenv install --list 2>/dev/null | sed -n 's/^ *\(3\.[0-9]*\.[0-9]*\)$/\1/p' | sort -V | tail -1)"
  [ -n "$newest" ] || { log "pyenv knows no CPython 3 release"; return 1; }
  log "installing CPython $newest with pyenv"
  pyenv install --skip-existing "$newest"
}

others_than_primary() {
  local entry found=()
  mapfile -t found < <(list_interpreters)
  if [ "$all" -eq 0 ]; then found=("${found[@]:0:1}"); fi
  for entry in "${found[@]}"; do
    [ -n "$entry" ] && [ "${entry%% *}" != "$primary" ] && printf '%s\n' "$entry"
  done
  return 0
}

primary="$("$PY" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')"
mapfile -t others < <(others_than_primary)
if [ "${#others[@]}" -eq 0 ] && install_newest_with_pyenv; then
  mapfile -t others < <(others_than_primary)
fi
if [ "${#others[@]}" -eq 0 ]; then
  log "######################################################################"
  log "NOT RUN: no CPython newer than $primary is on this machine and none"
  log "could be installed; the suite ran on $primary only."
  log "######################################################################"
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
  run_pytest "$venv/bin/python" "$@" || status=1
done
exit "$status"
