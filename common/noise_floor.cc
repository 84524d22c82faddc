// SPDX-License-Identifier: BSD-3-Clause
// The noise floor found from the quiet end of the level counts.
#include "common/noise_floor.h"

int noise_floor_bin(const std::array<std::uint64_t, LEVEL_BINS>& counts, std::uint64_t total) {
  const std::uint64_t quiet_share = total / 10;
  std::uint64_t seen = 0;
  int bin = LEVEL_BINS - 1;
  while (bin > 0 && seen + counts[static_cast<std::size_t>(bin)] <= quiet_share) {
    seen += counts[static_cast<std::size_t>(bin)];
    --bin;
  }
  return bin;
}
