// SPDX-License-Identifier: BSD-3-Clause
// The encoder's frame source: a WAV length that means "to the end", the last frame padded with
// silence (and silence after it in a greeting), and full-scale input clamped through the
// resampler.
#include "encoder/frame_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "unit_support.h"

namespace {

// A plain --tam greeting of `source`: converted to 8000 Hz mono, nothing else.
bool greet(FrameSource& source) {
  Greeting greeting;
  greeting.quiet = true;
  Progress none(on_stderr(), false);
  return source.build_greeting(greeting, nullptr, none);
}

// A pipe-like stream (it cannot seek): `header`, then `zeros` zero bytes.
struct EndlessInput {
  Bytes header;
  std::uint64_t zeros = 0;
  std::uint64_t at = 0;
};

ssize_t read_endless(void* cookie, char* buffer, size_t size) {
  auto* in = static_cast<EndlessInput*>(cookie);
  std::size_t n = 0;
  while (n < size && in->at < in->header.size()) buffer[n++] = in->header[in->at++];
  const std::uint64_t left = in->header.size() + in->zeros - in->at;
  const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(size - n, left));
  std::fill(buffer + n, buffer + n + more, '\0');
  in->at += more;
  return static_cast<ssize_t>(n + more);
}

TEST(FrameSource, AWavLengthThatCouldNotBeKnownMeansToTheEndBeyond4GiB) {
  EndlessInput input;
  const Bytes fmt = chunk("fmt ", fmt_content(1, 1, 8000, 16));
  input.header = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + fmt + "data" + le32(0xFFFFFFFF);
  input.zeros = (std::uint64_t{1} << 32) + 4000;  // 4 GiB and a frame past the length
  std::FILE* in = fopencookie(&input, "rb", {read_endless, nullptr, nullptr, nullptr});
  CollectingReporter said;
  FrameSource source;
  ASSERT_TRUE(source.open(in, "pipe", PcmFormat{}, WavRates::codec, said));
  std::vector<std::int16_t> frame(2000);
  std::uint64_t samples = 0;
  for (int got; (got = source.read_frame(2000, frame.data())) > 0;) samples += got;
  EXPECT_EQ(samples, input.zeros / 2);
  std::fclose(in);
}

TEST(FrameSource, TheLastFrameIsPaddedWithSilence) {
  for (const bool tam : {false, true}) {
    SCOPED_TRACE(tam ? "--tam" : "plain");
    std::FILE* in = stream_of(tone(170, 10000));
    CollectingReporter said;
    FrameSource source;
    ASSERT_TRUE(
        source.open(in, "in", PcmFormat{}, tam ? WavRates::resampled : WavRates::codec, said));
    if (tam) {
      ASSERT_TRUE(greet(source));
    }
    std::vector<std::int16_t> frame(160, 1);
    EXPECT_EQ(source.read_frame(160, frame.data()), 160);
    std::fill(frame.begin(), frame.end(), 1);
    EXPECT_EQ(source.read_frame(160, frame.data()), 10);
    EXPECT_EQ(std::count(frame.begin() + 10, frame.end(), 0), 150) << "zeros after the audio";
    // Past the end, the frames that flush the encoder's delay: a greeting ends in silence,
    // while a plain run encodes its last frame again, as it always has.
    const std::vector<std::int16_t> last = frame;
    EXPECT_EQ(source.read_frame(160, frame.data()), 0);
    if (tam) {
      EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), 160);
    } else {
      EXPECT_EQ(frame, last);
    }
    std::fclose(in);
  }
}

TEST(FrameSource, FullScaleThroughTheResamplerIsClampedNotWrapped) {
  // A square wave at 0.99 of full scale: the band limit overshoots past full scale.
  Bytes square;
  for (int i = 0; i < 44100; ++i) square += le16((i / 50) % 2 == 0 ? 32440 : -32440);
  std::FILE* in = stream_of(wav_file(1, 44100, 16, square));
  CollectingReporter said;
  FrameSource source;
  ASSERT_TRUE(source.open(in, "in", PcmFormat{}, WavRates::resampled, said));
  ASSERT_TRUE(greet(source));
  std::vector<std::int16_t> frame(160);
  int previous = 0;
  int largest_step = 0;
  SpeechLevel delivered;
  for (int got; (got = source.read_frame(160, frame.data())) > 0;) {
    delivered.add(frame.data(), got);
    for (int i = 0; i < got; ++i) {
      largest_step = std::max(largest_step, std::abs(frame[i] - previous));
      previous = frame[i];
    }
  }
  EXPECT_TRUE(delivered.reaches_full_scale()) << "the overshoot is there";
  EXPECT_LT(largest_step, 60000) << "a wrapped sample jumps by about 65536";
  std::fclose(in);
}

// The P.56 level of `seconds` of a `frequency` Hz sine at 8000 Hz peaking at `amplitude`,
// followed by `silence` seconds of silence.
}  // namespace
