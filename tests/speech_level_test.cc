// SPDX-License-Identifier: BSD-3-Clause
// The active speech level (ITU-T P.56) and peak of known signals.
#include "encoder/speech_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

double sine_level(double amplitude, double frequency = 1000, double seconds = 2,
                  double silence = 0) {
  SpeechLevel level;
  const auto tone = static_cast<std::size_t>(seconds * 8000);
  std::vector<std::int16_t> samples(tone + static_cast<std::size_t>(silence * 8000), 0);
  for (std::size_t i = 0; i < tone; ++i) {
    samples[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 8000)));
  }
  level.add(samples.data(), static_cast<int>(samples.size()));
  double db = 0;
  EXPECT_TRUE(level.level_db(db));
  return db;
}

TEST(SpeechLevel, KnownSignals) {
  EXPECT_NEAR(sine_level(32767), -3.0, 0.05) << "a full-scale sine";
  EXPECT_NEAR(sine_level(32767 * std::pow(10, -10 / 20.0)), -13.0, 0.05) << "peaking at -10 dBFS";
  EXPECT_NEAR(sine_level(32767 * std::pow(10, -40 / 20.0)), -43.0, 0.1) << "quiet";
  // A pause as long as the tone: the long-term level falls by 3 dB, the active level hardly
  // (only the 0.2 s hangover after the tone counts as active).
  const double paused = sine_level(32767, 440, 1, 1);
  EXPECT_LT(paused, -3.0);
  EXPECT_GT(paused, -4.5);

  SpeechLevel silence;
  const std::vector<std::int16_t> zeros(8000, 0);
  silence.add(zeros.data(), 8000);
  double db = 0;
  EXPECT_FALSE(silence.level_db(db));
  EXPECT_FALSE(silence.peak_dbfs(db));
}

}  // namespace
