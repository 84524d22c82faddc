# SPDX-License-Identifier: BSD-3-Clause
# Shared by the project's scripts: installs missing Debian packages and builds a configuration.
# Source it; it expects to be run from anywhere inside the checkout.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_PACKAGES=(g++ cmake make pkg-config libspeex-dev libspeexdsp-dev libsoxr-dev libsndfile1-dev libasound2-dev libopus-dev libogg-dev libvorbis-dev libgtest-dev)
JOBS=$(nproc 2>/dev/null || echo 2)

# Installs those of the named Debian packages that are missing; does nothing when all are there.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_preset NAME [cmake --build options...]: configures and builds the CMake preset NAME;
# its build folder and settings are those of CMakePresets.json.
build_preset() {
  local preset=$1
  shift
  (cd "$ROOT" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$JOBS" "$@" >/dev/null)
}
