// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/frame_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Frames of every length that matters (empty, shorter than a vector, the decoder's 160 and
// 320, one past them, the longest) with random samples, full scale at both ends among them.
std::vector<std::vector<std::int16_t>> frames() {
  // The fixed seed repeats the same samples on each run, so a failing length can be run again.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<std::vector<std::int16_t>> all;
  for (const int n : {0, 1, 3, 7, 8, 9, 160, 161, 320, MOMENT_SAMPLES}) {
    std::vector<std::int16_t> f(static_cast<std::size_t>(n));
    for (auto& v : f) v = static_cast<std::int16_t>(sample(random));
    all.push_back(f);
  }
  // Each product is 2^30, so just two of them overflow a signed 32-bit sum; the peak, 32768, does
  // not fit in 16 bits either.
  all.push_back(std::vector<std::int16_t>(MOMENT_SAMPLES, -32768));  // the sums' largest
  all.push_back(std::vector<std::int16_t>(161, 32767));
  return all;
}

// Both widths, where the processor has two; each must give the plain loops' results exactly.
class FrameKernels : public ::testing::TestWithParam<bool> {
 protected:
  // The width is set through a free function and not held in the fixture, so TearDown turns wide
  // vectors back on for whatever runs next.
  void SetUp() override { use_wide_vectors(GetParam()); }
  void TearDown() override { use_wide_vectors(true); }
};

TEST_P(FrameKernels, MomentsAreTheExactSums) {
  for (const auto& f : frames()) {
    const int n = static_cast<int>(f.size());
    SCOPED_TRACE(n);
    const FrameMoments m = frame_moments(f.data(), n);
    int peak = 0;
    for (const int v : f) peak = std::max(peak, std::abs(v));
    EXPECT_EQ(m.peak, peak);
    for (int lag = 0; lag <= 4; ++lag) {
      std::int64_t sum = 0;
      // Pairs start at the lag, so a frame no longer than the lag must give 0: with 3 samples,
      // lags 3 and 4 do.
      for (int i = lag; i < n; ++i)
        sum += std::int64_t{f[std::size_t(i)]} * f[std::size_t(i - lag)];
      EXPECT_EQ(m.lags[std::size_t(lag)], sum) << lag;
    }
  }
}

TEST_P(FrameKernels, HalvingAndFiltersMatchThePlainLoops) {
  std::array<float, FILTER_LANES> c{};
  for (int k = 0; k < 18; ++k) c[std::size_t(k)] = static_cast<float>(2 * std::cos(0.1 + 0.17 * k));
  for (const auto& f : frames()) {
    // An odd last sample has no partner and is left out: 161 samples make 80 pairs.
    const int n = static_cast<int>(f.size()) / 2;
    SCOPED_TRACE(n);
    // The extra element keeps the pointer valid when there are no pairs.
    std::vector<float> x(std::size_t(n) + 1);
    const double energy = halve_rate(f.data(), n, x.data());
    double expected = 0;
    for (int i = 0; i < n; ++i) {
      const int sum = f[std::size_t(2 * i)] + f[std::size_t(2 * i + 1)];
      ASSERT_EQ(x[std::size_t(i)], static_cast<float>(sum) * 0.5f) << i;
      // Samples 3 and 4 give 3.5 and add 12.25. Such quarters add up exactly in a double, so the
      // order of summing cannot change the result.
      expected += static_cast<double>(sum) * sum / 4;
    }
    EXPECT_EQ(energy, expected);

    // Left unset on purpose: the kernel must write every lane, zeros included when n is 0.
    std::array<float, FILTER_LANES> s1;
    std::array<float, FILTER_LANES> s2;
    run_filters(x.data(), n, c, s1, s2);
    for (std::size_t k = 0; k < FILTER_LANES; ++k) {
      float v1 = 0;
      float v2 = 0;
      for (int i = 0; i < n; ++i) {
        // The comparison below is exact, so the kernel must round as this line does; a
        // multiply-add fused on one side only could change the last bits.
        const float v0 = x[std::size_t(i)] + c[k] * v1 - v2;
        v2 = v1;
        v1 = v0;
      }
      EXPECT_EQ(s1[k], v1) << k;
      EXPECT_EQ(s2[k], v2) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FrameKernels, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Widest" : "Plain";
                         });

}  // namespace
