#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Keeps the house: fails on any source file that clang-format would change, and on any compiler
# warning, building every target (programs, tests, fuzz replays, benchmarks) with warnings as
# errors under gcc and under clang 14.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" clang-format clang-14 libbenchmark-dev
cd "$ROOT"
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "formatting: every source file as clang-format leaves it"
for preset in werror-gcc werror-clang; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS" -- --no-print-directory >/dev/null
  echo "$preset: no warning"
done
