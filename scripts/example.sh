#!/usr/bin/env bash
# Parses the bundled examples (examples/*.wek) and prints their JSON IR,
# setting up everything it needs first.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
setup_all
"$PY" "$BRIGHTLOOM_ROOT/examples/parse_examples.py" "$BRIGHTLOOM_ROOT"/examples/*.wek
