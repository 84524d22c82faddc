#!/usr/bin/env bash
# Builds the Debian package from a release build; prints its path.
#   bash scripts/package.sh             build build-release/voxpack-hl_VERSION_ARCH.deb
#   bash scripts/package.sh --install   also install it with apt-get, check it, and remove it
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
build="$ROOT/build-release"
build_preset release
(cd "$build" && rm -f voxpack-hl_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/voxpack-hl_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

if [ "${1:-}" = "--install" ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
  voxpack-hl --version-short
  voxunpack-hl --version-short
  man -w voxpack-hl voxunpack-hl
  voxpack-hl --quiet "$ROOT/samples/sample.wav" - | voxunpack-hl --quiet - - | wc -c
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq voxpack-hl >/dev/null
  echo "package: installed, checked and removed"
fi
