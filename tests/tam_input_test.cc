// SPDX-License-Identifier: BSD-3-Clause
// The conversion of --tam to 8000 Hz mono.
#include "encoder/tam_input.h"

#include <gtest/gtest.h>

#include "sample_support.h"
#include "unit_support.h"

namespace {

// Drains converters fed with given samples: stereo at 8000 Hz, which needs only the mixdown, then
// mono at two higher rates, then an input whose read fails. One reporter serves them all, so the
// last check shows that none of them reported anything, not even the failed read.
TEST(TamConverter, MixesDownAndResamplesWithoutLosingAudio) {
  CollectingReporter said;
  {
    // 8000 Hz stereo: only the mean of the channels.
    std::vector<std::int16_t> pairs = {100, 300, -5, -6, 7, 8};
    GivenSamples in(pairs, 2);
    TamConverter converter;
    ASSERT_TRUE(converter.start(PcmFormat{8000, 2, 16, true}, in, said));
    int status = 0;
    // The means are 200, -5.5 and 7.5: halves round away from zero, to -6 and 8.
    EXPECT_EQ(drain(converter, status), (std::vector<std::int16_t>{200, -6, 8}));
    EXPECT_EQ(status, 0);
  }
  for (const int rate : {16000, 44100}) {
    SCOPED_TRACE(rate);
    GivenSamples in(sine(rate, rate, 1), 1);
    TamConverter converter;
    ASSERT_TRUE(converter.start(PcmFormat{rate, 1, 16, true}, in, said));
    int status = 0;
    const std::vector<std::int16_t> out = drain(converter, status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(static_cast<double>(out.size()), 8000, 2) << "one second in, one second out";
  }
  GivenSamples failing(sine(16000, 16000, 1), 1, 4000);
  TamConverter converter;
  ASSERT_TRUE(converter.start(PcmFormat{16000, 1, 16, true}, failing, said));
  int status = 0;
  // The samples returned before the failure are ignored; only the status matters here.
  drain(converter, status);
  EXPECT_EQ(status, -1) << "a read error goes on up";
  EXPECT_EQ(said.all(), "");
}

}  // namespace
