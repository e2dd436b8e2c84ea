#!/usr/bin/env bash
# Builds the release wheel with scripts/build-wheel.sh and tests it as a user
# gets it: installed into a fresh virtualenv and run with the system's copies
# of its libraries hidden (tests/test_wheel.py). Extra arguments go to pytest.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
install_debian_packages
create_venv
cd "$BRIGHTLOOM_ROOT"

out="build/release-dist"
rm -rf "$out"
bash scripts/build-wheel.sh "$out"
wheel="$(ls "$out"/brightloom-*-manylinux*.whl)"
BRIGHTLOOM_WHEEL="$BRIGHTLOOM_ROOT/$wheel" exec "$PY" -m pytest -q -p no:cacheprovider tests/test_wheel.py "$@"
