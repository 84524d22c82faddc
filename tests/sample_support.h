// SPDX-License-Identifier: BSD-3-Clause
// What the tests of the encoder's sample stages feed them and take from them.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "encoder/sample_stages.h"

// Delivers `samples` (interleaved) `channels` at a time, then the end, or fails after
// `fail_after` frames when that is not negative.
class GivenSamples final : public SampleReader {
 public:
  GivenSamples(std::vector<std::int16_t> samples, int channels, long fail_after = -1)
      : samples_(std::move(samples)), channels_(channels), fail_after_(fail_after) {}
  int read(int frames, std::int16_t* out) override {
    if (fail_after_ >= 0 && at_ / channels_ >= static_cast<std::size_t>(fail_after_)) {
      errno = EIO;
      return -1;
    }
    const std::size_t want = static_cast<std::size_t>(frames * channels_);
    const std::size_t have = std::min(want, samples_.size() - at_);
    if (have == 0) return 0;
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), have, out);
    std::fill(out + have, out + want, std::int16_t{0});
    at_ += have;
    return static_cast<int>(have) / channels_;
  }

 private:
  std::vector<std::int16_t> samples_;
  int channels_;
  long fail_after_;
  std::size_t at_ = 0;
};

inline std::vector<std::int16_t> sine(int rate, int count, int channels, double amplitude = 8000) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440 * i / rate));
    for (int c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

// Everything `stage` delivers, 160 samples at a time; -1 in `status` after a read error.
inline std::vector<std::int16_t> drain(SampleReader& stage, int& status) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> frame(160);
  status = 0;
  for (int got; (got = stage.read(160, frame.data())) != 0;) {
    if (got < 0) {
      status = -1;
      break;
    }
    all.insert(all.end(), frame.begin(), frame.begin() + got);
  }
  return all;
}
