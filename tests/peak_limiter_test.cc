// SPDX-License-Identifier: BSD-3-Clause
// The peak limiter of --limit.
#include "encoder/peak_limiter.h"

#include <gtest/gtest.h>

#include "sample_support.h"
#include "unit_support.h"

namespace {

// Speech-like audio: syllables of 200 ms (a pitch with harmonics, rising and falling) with
// pauses of 100 ms, and a click of three full-scale samples every 2 s, whose places go to
// `clicks`.
std::vector<std::int16_t> speech_with_clicks(int seconds, std::vector<int>& clicks) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(seconds) * 8000);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t in_syllable = i % 2400;
    if (in_syllable >= 1600) continue;
    const double envelope = std::sin(M_PI * static_cast<double>(in_syllable) / 1600);
    const double t = static_cast<double>(i) / 8000;
    const double f = 120 + 20 * std::sin(2 * M_PI * 3 * t);
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f * h * t) / h;
    s[i] = static_cast<std::int16_t>(1500 * envelope * v);
  }
  for (int at = 5000; at + 3 < static_cast<int>(s.size()); at += 16000) {
    clicks.push_back(at);
    s[static_cast<std::size_t>(at)] = 32767;
    s[static_cast<std::size_t>(at) + 1] = -32768;
    s[static_cast<std::size_t>(at) + 2] = 32767;
  }
  return s;
}

TEST(PeakLimiter, KeepsEveryPeakUnderTheCeilingAndTheSpeechAsItWas) {
  std::vector<int> clicks;
  const std::vector<std::int16_t> in = speech_with_clicks(10, clicks);
  GivenSamples given(in, 1);
  CollectingReporter said;
  GainStage gain;
  ASSERT_TRUE(gain.take(given, "in", said));
  const double gain_db = 8;  // the clicks would pass full scale by 8 dB
  const double ceiling = 32768 * std::pow(10.0, -1.0 / 20);
  double trial = 0;
  ASSERT_TRUE(gain.limited_level(gain_db, ceiling, trial));
  gain.set_gain_db(gain_db);
  gain.limit(ceiling);
  int status = 0;
  const std::vector<std::int16_t> out = drain(gain, status);
  ASSERT_EQ(out.size(), in.size()) << "the delay drained, nothing more";

  // Outside the clicks (and the 5 ms ramp before each), what came out is the speech with the
  // gain, and nowhere past the ceiling.
  const double g = std::pow(10.0, gain_db / 20);
  double xy = 0, xx = 0, yy = 0;
  int highest = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    highest = std::max(highest, std::abs(static_cast<int>(out[i])));
    const bool near_click = std::any_of(clicks.begin(), clicks.end(), [i](int at) {
      return static_cast<long>(i) > at - 45 && static_cast<long>(i) < at + 8;
    });
    if (near_click) continue;
    const double x = in[i] * g;
    xy += x * out[i];
    xx += x * x;
    yy += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_LE(highest, static_cast<int>(ceiling) + 1);
  EXPECT_GT(xy / std::sqrt(xx * yy), 0.95);
  const PeakLimiter& limiter = *gain.limiter();
  EXPECT_NEAR(20 * std::log10(limiter.largest_input() / 32768), gain_db, 0.01);
  EXPECT_NEAR(limiter.deepest_reduction_db(), gain_db + 1, 0.1);
  EXPECT_LT(limiter.limited_samples(), static_cast<std::int64_t>(clicks.size()) * 2000)
      << "only around the clicks: 5 ms before, and the release after (at most 0.25 s)";

  // The trial saw what came out.
  SpeechLevel measured;
  measured.add(out.data(), static_cast<int>(out.size()));
  double level = 0;
  ASSERT_TRUE(measured.level_db(level));
  EXPECT_NEAR(trial, level, 0.01);
}

// A frame's own lower ceiling turns down that frame only (and the ramp before it and the
// release after it), counted from the frame the first sample pushed belongs to.
TEST(PeakLimiter, LowersTheCeilingOfTheFramesAskedOnly) {
  const int frame = PeakLimiter::FRAME;
  std::vector<double> lowered(8, 1.0);
  lowered[5] = 0.5;
  PeakLimiter limiter(20000);
  limiter.lower(&lowered, 2);  // the first sample pushed is frame 2's
  std::vector<int> out;
  for (int i = 0; i < 6 * frame + PeakLimiter::DELAY; ++i) {
    const std::int16_t v = limiter.push(i < 6 * frame ? (i % 2 ? 16000 : -16000) : 0);
    if (i >= PeakLimiter::DELAY) out.push_back(std::abs(v));
  }
  auto highest = [&out](int from, int to) {
    return *std::max_element(out.begin() + from, out.begin() + to);
  };
  EXPECT_EQ(highest(0, 3 * frame - PeakLimiter::LOOK_AHEAD), 16000) << "frames 2 to 4";
  EXPECT_LE(highest(3 * frame, 4 * frame), 10000) << "frame 5, at half of 20000";
  EXPECT_GT(highest(4 * frame, 4 * frame + 10), 10000) << "frame 6, on its way back";
}

}  // namespace
