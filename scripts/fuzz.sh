#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets with clang, replays each on its corpus, then fuzzes each afresh.
#   bash scripts/fuzz.sh            a short run: a few seconds per target (what CI does)
#   bash scripts/fuzz.sh 600        ten minutes per target, new inputs kept in build-fuzz/corpus
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds=${1:-5}
ensure_packages "${BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
dir="$ROOT/build-fuzz"
build_preset fuzz

for target in wav_input record_reader decoder; do
  program="$dir/fuzz/fuzz_$target"
  seeds="$ROOT/fuzz/corpus/$target"
  work="$dir/corpus/$target"
  mkdir -p "$work" "$dir/artifacts"
  log="$dir/fuzz_$target.log"
  echo "fuzz_$target: replaying $(ls "$seeds" | wc -l) corpus inputs, then fuzzing for $seconds s"
  status=0
  "$program" -close_fd_mask=2 -runs=0 "$seeds" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    "$program" -close_fd_mask=2 -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$target-" "$work" "$seeds" >>"$log" 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$target: FAILED (see $log)"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/  /"
done
echo "fuzzing: all targets ran clean"
