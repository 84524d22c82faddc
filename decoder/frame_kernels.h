// SPDX-License-Identifier: BSD-3-Clause
// The two loops that --info and --min-speech run over every decoded frame, at the widest
// vectors the processor has (AVX2 where present, SSE2 otherwise). Both widths give the same
// results to the bit: the autocorrelation sums exact integers in doubles, and the filters do
// the same float operations in each lane, without fused multiply-adds.
#pragma once

#include <array>
#include <cstdint>

// A frame's largest magnitude and its autocorrelation at lags 0 to 4.
struct FrameMoments {
  int peak = 0;
  std::array<std::int64_t, 5> lags{};
};

// The moments of `count` samples (at most MOMENT_SAMPLES; more are not looked at).
constexpr int MOMENT_SAMPLES = 2000;
FrameMoments frame_moments(const std::int16_t* samples, int count);

// Goertzel filters over `n` samples `x`, one per coefficient (2 cos w): their last two states.
// The three arrays hold FILTER_LANES values; the coefficients past the last filter are 0.
constexpr int FILTER_LANES = 24;
void run_filters(const float* x, int n, const std::array<float, FILTER_LANES>& coefficient,
                 std::array<float, FILTER_LANES>& s1, std::array<float, FILTER_LANES>& s2);

// The `n` means of the pairs of `2 n` samples into `x`, and the sum of their squares (exact).
double halve_rate(const std::int16_t* samples, int n, float* x);

// Whether the kernels use AVX2 where the processor has it (the default): the tests turn it off
// to check that the plain build gives the same results.
void use_wide_vectors(bool wide);
