#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian package from a release build; prints its path.
#   bash scripts/package.sh             build build-release/voxpack-hl_VERSION_ARCH.deb
#   bash scripts/package.sh --install   also install it with apt-get, check it, and remove it
set -euo pipefail
source "$(dirname "$0")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" lintian
build="$ROOT/build-release"
build_preset release
(cd "$build" && rm -f voxpack-hl_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/voxpack-hl_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends Recommends
# Debian's own checker: any error or warning fails the build (info tags are listed, not fatal).
status=0
report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
printf '%s\n' "$report" | grep -v 'running with root privileges' || true
if [ "$status" -ne 0 ]; then
  echo "package: lintian found errors or warnings"
  exit 1
fi
echo "package: lintian reports no error and no warning"

if [ "${1:-}" = "--install" ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
  voxpack-hl --version-short
  voxunpack-hl --version-short
  man -w voxpack-hl voxunpack-hl
  ls /usr/share/zsh/vendor-completions/_voxpack-hl /usr/share/doc/voxpack-hl/copyright
  # zsh as Debian sets it up finds the completion.
  [ "$(zsh -fc 'autoload -U compinit; compinit -u -D; print -r -- ${_comps[voxpack-hl]}')" = _voxpack-hl ]
  zcat /usr/share/doc/voxpack-hl/changelog.gz | sed -n 1p
  voxpack-hl --quiet "$ROOT/samples/sample.wav" - | voxunpack-hl --quiet - - | wc -c
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq voxpack-hl >/dev/null
  echo "package: installed, checked and removed"
fi
