#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, builds both programs, and converts the bundled sample both ways.
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
build_preset default --target voxpack-hl voxunpack-hl

"$ROOT/build/voxpack-hl" "$ROOT/samples/sample.wav" "$ROOT/build/sample.spx"
"$ROOT/build/voxunpack-hl" "$ROOT/build/sample.spx" "$ROOT/build/sample-decoded.wav"
echo "Encoded:  $ROOT/build/sample.spx ($(wc -c <"$ROOT/build/sample.spx") bytes)"
echo "Decoded:  $ROOT/build/sample-decoded.wav"
echo "Programs: $ROOT/build/voxpack-hl and $ROOT/build/voxunpack-hl"
