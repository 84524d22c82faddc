#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# With --sanitize the suite runs in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" groff-base valgrind

dir="$ROOT/build"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_SANITIZE=OFF -DVOX_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$ROOT/build-sanitize"
  options=(-DCMAKE_BUILD_TYPE=Debug -DVOX_SANITIZE=ON -DVOX_TESTS=ON)
fi
build_tree "$dir" "${options[@]}"
cd "$dir"
ctest --output-on-failure -j "$JOBS"
