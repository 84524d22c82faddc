// SPDX-License-Identifier: BSD-3-Clause
// The encoder's sample stages one by one: libsndfile's reader, the conversion to 8000 Hz mono,
// the meter and the gain of --level.
#include "encoder/sample_stages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "encoder/sndfile_input.h"
#include "encoder/tam_input.h"
#include "unit_support.h"

namespace {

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

std::vector<std::int16_t> sine(int rate, int count, int channels, double amplitude = 8000) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < count; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440 * i / rate));
    for (int c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

// Everything `stage` delivers, 160 samples at a time; -1 in `status` after a read error.
std::vector<std::int16_t> drain(SampleReader& stage, int& status) {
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

TEST(TamConverter, MixesDownAndResamplesWithoutLosingAudio) {
  CollectingReporter said;
  {
    // 8000 Hz stereo: only the mean of the channels.
    std::vector<std::int16_t> pairs = {100, 300, -5, -6, 7, 8};
    GivenSamples in(pairs, 2);
    TamConverter converter;
    ASSERT_TRUE(converter.start(PcmFormat{8000, 2, 16, true}, in, said));
    int status = 0;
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
  drain(converter, status);
  EXPECT_EQ(status, -1) << "a read error goes on up";
  EXPECT_EQ(said.all(), "");
}

TEST(SampleStages, TheMeterMeasuresWhatPassesAndTheGainIsOneForAll) {
  GivenSamples in(sine(8000, 8000, 1, 16384), 1);
  CollectingReporter said;
  GainStage gain;
  ASSERT_TRUE(gain.take(in, "in", said));
  double peak = 0;
  ASSERT_TRUE(gain.measured().peak_dbfs(peak));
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
  louder.set_gain_db(6);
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

TEST(SndfileReader, ReadsAFileOrAPipeAndSaysWhyItCannot) {
  TempDir dir;
  // 24-bit stereo, which only libsndfile reads: the right channel the negative of the left
  // plus 2, so that the mean is 1 in 16 bits.
  Bytes data;
  for (int i = 0; i < 100; ++i) {
    const int left = (i * 300) << 8;
    const int right = -left + (2 << 8);
    for (const int v : {left, right}) {
      data += static_cast<char>(v & 0xFF);
      data += static_cast<char>((v >> 8) & 0xFF);
      data += static_cast<char>((v >> 16) & 0xFF);
    }
  }
  const Bytes wav = wav_file(2, 22050, 24, data);
  write_file(dir.path("in.wav"), wav);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    CollectingReporter said;
    int fds[2] = {-1, -1};
    std::FILE* in = nullptr;
    std::string prefix;
    if (pipe) {
      ASSERT_EQ(::pipe(fds), 0);
      prefix = wav.substr(0, 12);  // what a reader took to look at it
      ASSERT_EQ(write(fds[1], wav.data() + 12, wav.size() - 12),
                static_cast<ssize_t>(wav.size() - 12));
      close(fds[1]);
      in = fdopen(fds[0], "rb");
    } else {
      in = std::fopen(dir.path("in.wav").c_str(), "rb");
    }
    SndfileReader reader;
    ASSERT_TRUE(reader.open(in, "in.wav", prefix, nullptr, said)) << said.all();
    EXPECT_EQ(reader.rate(), 22050);
    EXPECT_EQ(reader.channels(), 2);
    EXPECT_EQ(reader.frames(), 100);
    EXPECT_EQ(reader.kind(), "24-bit PCM WAV");
    int status = 0;
    const std::vector<std::int16_t> mono = drain(reader, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mono, std::vector<std::int16_t>(100, 1));
    std::fclose(in);
  }

  const struct {
    Bytes bytes;
    const char* refusal;
    std::string said;
  } refused[] = {
      {"RIFF" + le32(100) + "WAVE" + chunk("LIST", Bytes(8, 'x')).substr(0, 10), nullptr,
       "Error: bad.wav is a damaged WAV file: a chunk runs past its end\n"},
      {Bytes(64, 'z'), "Error: what the other reader said\n",
       "Error: what the other reader said\n"},
  };
  for (const auto& c : refused) {
    write_file(dir.path("bad.wav"), c.bytes);
    std::FILE* in = std::fopen(dir.path("bad.wav").c_str(), "rb");
    CollectingReporter said;
    SndfileReader reader;
    EXPECT_FALSE(reader.open(in, "bad.wav", "", c.refusal, said));
    EXPECT_EQ(said.all(), c.said);
    std::fclose(in);
  }
}

}  // namespace
