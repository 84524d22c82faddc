#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds, and runs the whole test suite.
# With --sanitize the suite runs in an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" groff-base valgrind zsh python3 sox libsox-fmt-all espeak-ng chromium tidy lame opus-tools vorbis-tools strace fusefat dosfstools jq parallel

preset=default
[ "${1:-}" = "--sanitize" ] && preset=sanitize
build_preset "$preset"
cd "$ROOT"
ctest --preset "$preset" -j "$JOBS"
