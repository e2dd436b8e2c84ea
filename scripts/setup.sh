# Shared set-up for scripts/test.sh and scripts/example.sh (source it; do not run it).
# Installs what is missing and nothing else, so a second run is quick:
#   Debian packages   only those `dpkg -s` does not report as installed
#   .venv             created once; pip runs again only when the requirements change
#   the extension     rebuilt incrementally in build/<wheel tag>, reinstalled only
#                     when a source file is newer than the last install

BRIGHTLOOM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$BRIGHTLOOM_ROOT/.venv"
PY="$VENV/bin/python"

log() { printf '==> %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else log "need root to run: $*"; return 1
  fi
}

install_debian_packages() {
  # locales: localedef and the locale sources, for the decimal-comma locale test.
  local wanted=(g++ pkg-config unicode-data libmd4c-dev libgumbo-dev libsodium-dev
                libyaml-dev libcmark-gfm-dev libcmark-gfm-extensions-dev nlohmann-json3-dev locales)
  # A Debian python3 needs its headers and venv support as separate packages.
  if ! python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
    wanted+=(python3-dev)
  fi
  if ! python3 -c 'import ensurepip, venv' >/dev/null 2>&1; then
    wanted+=(python3-venv)
  fi
  local missing=() pkg
  for pkg in "${wanted[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

create_venv() {
  if [ ! -x "$PY" ]; then
    # Also a .venv whose interpreter is gone (Python removed or upgraded): venv
    # would keep its dangling links, so it starts again from an empty folder.
    log "creating $VENV"
    python3 -m venv --clear "$VENV"
  fi
  local requirements="$BRIGHTLOOM_ROOT/scripts/requirements-dev.txt"
  local stamp="$VENV/.brightloom-requirements"
  local want
  want="$(sha256sum "$requirements" | cut -d' ' -f1)"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    log "installing Python tools into .venv"
    "$PY" -m pip install -q --disable-pip-version-check --upgrade pip
    "$PY" -m pip install -q --disable-pip-version-check -r "$requirements"
    echo "$want" >"$stamp"
  fi
}

# Builds and installs the extension (and the _brightloom_probe test module) into
# .venv. Warnings are errors here: this is the developers' and CI's build, not
# a user's `pip install .`.
build_extension() {
  local stamp="$VENV/.brightloom-installed"
  local sources=("$BRIGHTLOOM_ROOT"/CMakeLists.txt "$BRIGHTLOOM_ROOT"/pyproject.toml
                 "$BRIGHTLOOM_ROOT"/python "$BRIGHTLOOM_ROOT"/wek-* "$BRIGHTLOOM_ROOT"/cli "$BRIGHTLOOM_ROOT"/stubs "$BRIGHTLOOM_ROOT"/scripts/setup.sh)
  if [ -f "$stamp" ] && "$PY" -c 'import brightloom' >/dev/null 2>&1 &&
     [ -z "$(find "${sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]; then
    return 0
  fi
  log "building brightloom (incremental)"
  touch "$stamp.next"  # edits made during the build trigger the next one
  # Ninja and CMake from the venv; no isolated build env, so the build dir persists.
  PATH="$VENV/bin:$PATH" "$PY" -m pip install -q --disable-pip-version-check \
    --no-build-isolation --no-deps \
    -Ccmake.build-type=Release \
    -Ccmake.define.BRIGHTLOOM_WERROR=ON \
    -Ccmake.define.BRIGHTLOOM_FRAME_PROBE=ON \
    -Cbuild-dir="build/{wheel_tag}" \
    "$BRIGHTLOOM_ROOT"
  mv "$stamp.next" "$stamp"
}

# Runs pytest with one interpreter: run_pytest PYTHON [pytest arguments...]
# Skip reasons are shown (-rs). pytest's "no tests collected" (exit 5) is a
# failure when no arguments were given, since then the whole suite is meant;
# with arguments it means a filter that matched nothing.
run_pytest() {
  local python="$1"; shift
  local status=0
  "$python" -m pytest -q -rs -p no:cacheprovider "$@" || status=$?
  if [ "$status" -eq 5 ]; then
    if [ "$#" -eq 0 ]; then
      log "pytest collected no tests from the whole suite"
    else
      log "no tests matched"
      status=0
    fi
  fi
  return "$status"
}

setup_all() {
  install_debian_packages
  create_venv
  build_extension
}
