// SPDX-License-Identifier: BSD-3-Clause
#include "common/noise_floor.h"

#include <gtest/gtest.h>

namespace {

// The floor is the loudest level with no more than a tenth of the blocks below it: blocks at
// the floor itself count to the tenth only when the whole bin fits in it.
TEST(NoiseFloor, TheQuietestTenthOfTheBlocks) {
  struct Case {
    const char* name;
    std::array<std::uint64_t, LEVEL_BINS> counts;
    int floor;
  };
  auto counts = [](std::initializer_list<std::pair<int, std::uint64_t>> bins) {
    std::array<std::uint64_t, LEVEL_BINS> c{};
    for (const auto& [bin, n] : bins) c[static_cast<std::size_t>(bin)] = n;
    return c;
  };
  const Case cases[] = {
      {"all at one level", counts({{30, 100}}), 30},
      {"a tenth below the speech", counts({{60, 10}, {20, 90}}), 20},
      {"a block more than a tenth below", counts({{60, 11}, {20, 89}}), 60},
      {"the tenth spread over quiet bins", counts({{80, 4}, {70, 6}, {50, 5}, {20, 85}}), 50},
      {"digital silence: the quietest bin", counts({{127, 100}}), 127},
      {"nothing", counts({}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t total = 0;
    for (const std::uint64_t n : c.counts) total += n;
    EXPECT_EQ(noise_floor_bin(c.counts, total), c.floor);
  }
}

}  // namespace
