// SPDX-License-Identifier: BSD-3-Clause
// The meter and the gain of --level.
#include "encoder/sample_stages.h"

#include <gtest/gtest.h>

#include "sample_support.h"
#include "unit_support.h"

namespace {

// Feeds known samples through the gain and the meter and compares levels, samples and the error
// text. take() goes first, as it reads the input and measures the peak from which a gain can be
// chosen; reads then deliver the amplified samples.
TEST(SampleStages, TheMeterMeasuresWhatPassesAndTheGainIsOneForAll) {
  GivenSamples in(sine(8000, 8000, 1, 16384), 1);
  CollectingReporter said;
  GainStage gain;
  ASSERT_TRUE(gain.take(in, "in", said));
  double peak = 0;
  ASSERT_TRUE(gain.measured().peak_dbfs(peak));
  // Half of full scale: 20 * log10(16384 / 32768) is about -6.02 dB.
  EXPECT_NEAR(peak, -6.02, 0.01);
  gain.set_gain_db(20 * std::log10(2.0));
  MeterStage meter(gain);
  int status = 0;
  const std::vector<std::int16_t> out = drain(meter, status);
  ASSERT_EQ(out.size(), 8000u);
  EXPECT_EQ(out[2], 2 * sine(8000, 3, 1, 16384)[2]);
  ASSERT_TRUE(meter.level().peak_dbfs(peak));
  EXPECT_NEAR(peak, 0.0, 0.01) << "measured after the gain";

  // Past full scale the gain holds at it; at the end the frame is silence.
  GivenSamples loud(std::vector<std::int16_t>{20000, -20000}, 1);
  GainStage louder;
  ASSERT_TRUE(louder.take(loud, "loud", said));
  // 6 dB is a factor of about 1.995, so 20000 would become about 39905 and is held at 32767.
  louder.set_gain_db(6);
  // The nines show that the stage itself writes the zeros after a short read.
  std::vector<std::int16_t> frame(4, 9);
  EXPECT_EQ(louder.read(4, frame.data()), 2);
  EXPECT_EQ(frame, (std::vector<std::int16_t>{32767, -32768, 0, 0}));
  frame.assign(4, 9);
  EXPECT_EQ(louder.read(4, frame.data()), 0);
  EXPECT_EQ(frame, std::vector<std::int16_t>(4, 0));

  GivenSamples failing(sine(8000, 8000, 1), 1, 100);
  GainStage cut;
  EXPECT_FALSE(cut.take(failing, "cut", said));
  EXPECT_EQ(said.all(), "Error: cannot read cut: Input/output error\n");
}

}  // namespace
