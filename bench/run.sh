#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The benchmark: builds a release configuration, makes speech inputs once (cached outside the
# tree), and measures both programs against the codec-only floor.
#   bash bench/run.sh           10- and 60-minute inputs
#   bash bench/run.sh --quick   a few seconds of input, to show that it still works
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

quick=false
[ "${1:-}" = "--quick" ] && quick=true
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev espeak-ng sox valgrind python3 time parallel

build="$ROOT/build-bench"
build_preset bench
cache="${XDG_CACHE_HOME:-$HOME/.cache}/voxpack-hl-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$cache"

# One minute of speech, then repeated: raw 16-bit little-endian mono at 8000 Hz.
speech() {  # speech MINUTES FILE
  local minutes=$1 file=$2
  [ -s "$file" ] && return 0
  local one="$cache/one-minute.raw"
  if [ ! -s "$one" ]; then
    local text="This is the answering machine. Please leave your message after the tone. "
    text+="Your call is important to us, and we will ring you back as soon as we can. "
    espeak-ng -s 150 -w "$cache/voice.wav" "$(for _ in 1 2 3 4 5 6; do printf '%s' "$text"; done)"
    sox "$cache/voice.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$cache/voice.raw"
    sox -r 8000 -c 1 -b 16 -e signed-integer -t raw "$cache/voice.raw" -t raw "$one" repeat 20 trim 0 60
  fi
  for _ in $(seq "$minutes"); do cat "$one"; done >"$file.tmp" && mv "$file.tmp" "$file"
}

# The same speech as a 44100 Hz stereo WAV, for --tam.
stereo44() {  # stereo44 RAW WAV
  [ -s "$2" ] && return 0
  sox -r 8000 -c 1 -b 16 -e signed-integer -t raw "$1" -r 44100 -c 2 -b 16 "$2.tmp.wav"
  mv "$2.tmp.wav" "$2"
}

# Speech at 44100 Hz (the synthesiser's 22050 Hz, up-sampled) and sox's 8000 Hz version of it,
# for the quality of --tam.
quality_inputs() {  # quality_inputs SECONDS
  sox "$cache/voice.wav" -r 44100 -c 1 -b 16 "$work/quality-44k.wav" trim 0 "$1"
  sox "$work/quality-44k.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$work/quality-8k.raw"
}

if $quick; then
  speech 1 "$cache/speech-1.raw"
  head -c 80000 "$cache/speech-1.raw" >"$work/short.raw"   # 5 seconds
  short="$work/short.raw"
  long_args=()
  head -c $((1 << 20)) /dev/zero >"$work/junk"
  stereo44 "$short" "$work/short-44k.wav"
  tam_args=(--tam-short "$work/short-44k.wav")
  quality_inputs 2
  message_args=(--messages 20)
  runs=1
else
  speech 10 "$cache/speech-10.raw"
  speech 60 "$cache/speech-60.raw"
  short="$cache/speech-10.raw"
  long_args=(--long "$cache/speech-60.raw")
  if [ ! -s "$cache/junk-64" ]; then
    # Without pipefail's view of the SIGPIPE that the last head gives the others.
    head -c $((80 << 20)) /dev/urandom | tr -d '\046' >"$work/junk-80"
    head -c $((64 << 20)) "$work/junk-80" >"$cache/junk-64"
  fi
  cp "$cache/junk-64" "$work/junk"
  stereo44 "$cache/speech-10.raw" "$cache/speech-10-44k.wav"
  stereo44 "$cache/speech-60.raw" "$cache/speech-60-44k.wav"
  tam_args=(--tam-short "$cache/speech-10-44k.wav" --tam-long "$cache/speech-60-44k.wav")
  quality_inputs 30
  message_args=(--messages 2000)
  runs=5
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
python3 "$ROOT/bench/measure.py" --runs "$runs" --build "$build" --work "$work" \
  --short "$short" "${long_args[@]}" --junk "$work/junk" "${tam_args[@]}" \
  --quality-44k "$work/quality-44k.wav" --quality-8k "$work/quality-8k.raw" "${message_args[@]}"
if $quick; then
  "$build/bench/micro_bench" --benchmark_min_time=0.01 >/dev/null
else
  "$build/bench/micro_bench"
fi
