#!/usr/bin/env bash
# Runs the whole test suite, setting up everything it needs first.
# Extra arguments go to pytest, which runs in the repository root (so test
# paths are relative to it): scripts/test.sh tests/test_frame.py -k binding -x
set -euo pipefail
source "$(dirname "$0")/setup.sh"
setup_all
cd "$BRIGHTLOOM_ROOT"
status=0
"$PY" -m pytest -q -p no:cacheprovider "$@" || status=$?
if [ "$status" -eq 5 ]; then
  # pytest's "no tests collected": a filter that matched nothing is not a failure.
  log "no tests matched"
  status=0
fi
exit "$status"
