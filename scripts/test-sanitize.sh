#!/usr/bin/env bash
# Runs the whole test suite against a build of the extension with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
# Extra arguments go to pytest: scripts/test-sanitize.sh -k skill -x
#
# The build lives in build/sanitize, apart from the normal one. Python itself
# is not instrumented, so the sanitizer runtime is preloaded into it; leaks
# are reported for the module's own allocations, while those of the
# interpreter are suppressed (scripts/lsan-suppressions.txt).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_debian_packages
create_venv
cd "$BRIGHTLOOM_ROOT"

build=build/sanitize
log "building brightloom with sanitizers in $build"
PATH="$VENV/bin:$PATH" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIGHTLOOM_WERROR=ON -DBRIGHTLOOM_SANITIZE=ON -DBRIGHTLOOM_FRAME_PROBE=ON \
  -DPython_EXECUTABLE="$PY" >/dev/null
PATH="$VENV/bin:$PATH" cmake --build "$build"

runtime="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
export LD_PRELOAD="$runtime"
export ASAN_OPTIONS="detect_leaks=1:malloc_context_size=3:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$BRIGHTLOOM_ROOT/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export PYTHONPATH="$BRIGHTLOOM_ROOT/$build/python"
# A stray installed copy must not stand in for the instrumented one.
"$PY" -c 'import brightloom, brightloom_skills, sys
sys.exit(not all(m.__file__.startswith(sys.argv[1]) for m in (brightloom, brightloom_skills)))' \
  "$PYTHONPATH" || { log "brightloom or brightloom_skills was not imported from $PYTHONPATH"; exit 1; }

run_pytest "$PY" "$@"
