#!/usr/bin/env bash
# Runs the whole test suite, setting up everything it needs first.
# Extra arguments go to pytest, which runs in the repository root (so test
# paths are relative to it): scripts/test.sh tests/test_frame.py -k binding -x
set -euo pipefail
source "$(dirname "$0")/setup.sh"
setup_all
cd "$BRIGHTLOOM_ROOT"
run_pytest "$PY" "$@"
