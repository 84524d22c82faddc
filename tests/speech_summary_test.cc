// SPDX-License-Identifier: BSD-3-Clause
// What the summary sink counts of decoded frames.
#include "decoder/speech_summary.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds the sink by hand and compares its totals. The loud frame comes without a record_read() of
// its own, so 5 records against 6 frames shows that the two are counted apart.
TEST(SummarySink, CountsFramesRecordsDamageAndThePeak) {
  SummarySink sink;
  sink.start(8000, 1, 160);
  std::vector<std::int16_t> silence(160, 0);
  std::vector<std::int16_t> loud(160, 0);
  // The magnitude of this sample, 32768, does not fit in 16 signed bits.
  loud[7] = -32768;
  for (int i = 0; i < 5; ++i) {
    sink.record_read();
    sink.frame(silence.data(), 160);
  }
  sink.frame(loud.data(), 160);
  EXPECT_TRUE(sink.damaged(true)) << "counted, not reported";
  sink.finish(12);
  const StreamSummary& s = sink.summary();
  EXPECT_EQ(s.records, 5u);
  EXPECT_EQ(s.frames, 6u);
  EXPECT_EQ(s.damaged_records, 1u);
  EXPECT_EQ(s.skipped_bytes, 12u);
  EXPECT_EQ(s.peak, 32768);

  SummarySink quiet;
  quiet.start(8000, 1, 160);
  // 50 frames of 160 samples are one second at 8000 Hz.
  for (int i = 0; i < 50; ++i) quiet.frame(silence.data(), 160);
  quiet.finish(0);
  EXPECT_EQ(quiet.summary().speech_frames, 0u) << "silence is no speech";
  EXPECT_EQ(quiet.summary().peak, 0);
}

}  // namespace
