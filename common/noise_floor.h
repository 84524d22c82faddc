// SPDX-License-Identifier: BSD-3-Clause
// A recording's noise floor, as both programs judge its speech against it: from the levels of
// its blocks counted in 1 dB steps, the level at or below which its quietest tenth lie. What
// lies well above the floor is active: the encoder's --trim keeps it, and the decoder counts
// it as speech (when it is no tone).
#pragma once

#include <array>
#include <cstdint>

constexpr int LEVEL_BINS = 128;                 // bin b: levels from -b down to -b-1 dBFS
constexpr double ACTIVE_ABOVE_FLOOR_DB = 10.0;  // active: at least this much above the floor

// The bin of the noise floor, for `total` blocks counted in `counts`: the loudest bin above
// which no more than a tenth of the blocks lie in quieter bins. Its level is -bin dBFS.
int noise_floor_bin(const std::array<std::uint64_t, LEVEL_BINS>& counts, std::uint64_t total);
