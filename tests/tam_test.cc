// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl --tam: every rate and layout converted into the records the answering machine
// plays, and the options it refuses: the real program on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "program_support.h"

namespace {

const std::string ANNOUNCE = "Encoding 8000 Hz audio using narrowband mode (mono)\n";

TEST(Tam, ConvertsEveryRateAndLayoutIntoRecordsThatPlay) {
  TempDir dir;
  int frame = 0, lookahead = 0;
  encoder_delays(0, frame, lookahead);
  const double seconds = 1.5;
  struct Case {
    int rate;
    int channels;
  };
  const Case cases[] = {{16000, 1}, {16000, 2}, {22050, 1}, {22050, 2}, {24000, 1},
                        {24000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2},
                        {8000, 2},  {11025, 1}, {1000, 1},  {384000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    write_file(dir.path("in.wav"),
               wav_file(c.channels, c.rate, 16, tones(c.rate, seconds, c.channels - 1)));
    const RunResult r = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_speech_level(r.err), "Converting " + std::to_string(c.rate) + " Hz " +
                         (c.channels == 2 ? "stereo" : "mono") + " to 8000 Hz mono\n" + ANNOUNCE);
    const Bytes stream = read_file(dir.path("out.spx"));
    const std::vector<int> lengths = record_lengths(stream);
    EXPECT_EQ(lengths, std::vector<int>(lengths.size(), 38)) << "only records the machine plays";

    // No audio lost: the decoded duration is the input's, plus the lookahead and at most a frame.
    const long converted = std::lround(seconds * 8000);
    const long samples = static_cast<long>(decoded(stream).size() / 2);
    EXPECT_GE(samples, converted + lookahead - 1);
    EXPECT_LE(samples, converted + lookahead + frame);

    // Left equal to right mixes down to the mono input's stream; right the negative of left,
    // to silence.
    write_file(dir.path("mono.wav"), wav_file(1, c.rate, 16, tones(c.rate, seconds)));
    const Bytes mono = encode_file(dir.path("mono.wav"), {"--tam", "--quiet"});
    if (c.channels == 2) {
      EXPECT_EQ(stream, mono);
      write_file(dir.path("opposed.wav"), wav_file(2, c.rate, 16, tones(c.rate, seconds, -1)));
      const double level = rms(decoded(encode_file(dir.path("opposed.wav"), {"--tam", "--quiet"})));
      EXPECT_LT(level, 50) << "the mean of the two channels, not one of them";
    }
    if (c.rate >= 16000) {
      EXPECT_GT(rms(decoded(mono)), 3000) << "the tones come through";
    }
  }
}

TEST(Tam, InputAlready8000HzMonoGivesTheSameStream) {
  TempDir dir;
  write_file(dir.path("in.raw"), sample_pcm());
  const RunResult r = run(voxpack(), {"--tam", sample_wav(), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_speech_level(r.err), ANNOUNCE) << "nothing is converted";
  EXPECT_EQ(read_file(dir.path("out.spx")), encode_file(sample_wav()));
  EXPECT_EQ(encode_file(dir.path("in.raw"), {"--tam"}), encode_file(dir.path("in.raw")));
  EXPECT_EQ(
      encode_file(dir.path("in.raw"), {"--tam", "--rate", "8000", "--comp", "5", "--denoise"}),
      encode_file(dir.path("in.raw"), {"--comp", "5", "--denoise"}));
}

TEST(Tam, RawInputIsDescribedByTheRawOptions) {
  TempDir dir;
  Bytes stereo8 = "";
  const Bytes pcm = tones(44100, 1.0, 1);
  for (std::size_t i = 1; i < pcm.size(); i += 2)
    stereo8 += static_cast<char>(static_cast<unsigned char>(pcm[i]) ^ 0x80);
  write_file(dir.path("stereo.raw"), pcm);
  write_file(dir.path("stereo8.raw"), stereo8);
  write_file(dir.path("mono.wav"), wav_file(1, 44100, 16, tones(44100, 1.0)));
  const RunResult r = run(voxpack(), {"--tam", "--stereo", "--rate", "44100",
                                      dir.path("stereo.raw"), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_speech_level(r.err), "Converting 44100 Hz stereo to 8000 Hz mono\n" + ANNOUNCE);
  EXPECT_EQ(read_file(dir.path("out.spx")), encode_file(dir.path("mono.wav"), {"--tam"}));
  const Bytes eight =
      encode_file(dir.path("stereo8.raw"), {"--tam", "--stereo", "--rate", "44100", "--8bit"});
  EXPECT_EQ(record_lengths(eight), std::vector<int>(record_lengths(eight).size(), 38));
  EXPECT_GT(rms(decoded(eight)), 3000);

  for (const std::string rate : {"999", "384001"}) {
    const RunResult bad =
        run(voxpack(), {"--tam", "--rate", rate, dir.path("stereo.raw"), dir.path("bad.spx")});
    EXPECT_EQ(bad.status, 1) << rate;
    EXPECT_EQ(bad.err, "Error: --tam converts 1000 to 384000 Hz; " + dir.path("stereo.raw") +
                           " is " + rate + " Hz\n");
    EXPECT_EQ(access(dir.path("bad.spx").c_str(), F_OK), -1);
  }
}

TEST(Tam, WavRatesOutsideItsRangeAreRefused) {
  TempDir dir;
  const std::string rate_error =
      "Only 8 kHz (narrowband) and 16 kHz (wideband) supported (plus 11.025 kHz and 22.05 kHz, "
      "but your mileage may vary)\n";
  for (const int rate : {500, 999, 384001}) {
    write_file(dir.path("in.wav"), wav_file(1, rate, 16, tone(100)));
    const RunResult r = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 1) << rate;
    EXPECT_EQ(r.err, "Error: --tam converts 1000 to 384000 Hz; " + dir.path("in.wav") + " is " +
                         std::to_string(rate) + " Hz\n");
  }
  write_file(dir.path("in.wav"), wav_file(1, 24000, 16, tone(100)));
  const RunResult plain = run(voxpack(), {dir.path("in.wav"), dir.path("out.spx")});
  EXPECT_EQ(plain.status, 1) << "without --tam only the codec's rates";
  EXPECT_EQ(plain.err, rate_error);
}

TEST(Tam, OptionsThatChangeTheRecordsAreRefused) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(1600));
  struct Refused {
    std::vector<std::string> options;
    std::string named;  // as the message names it
  };
  const Refused refused[] = {
      {{"-n"}, "-n"},
      {{"-w"}, "-w"},
      {{"-u"}, "-u"},
      {{"--narrowband"}, "--narrowband"},
      {{"--wide"}, "--wideband"},
      {{"--ultra-wideband"}, "--ultra-wideband"},
      {{"--quality", "8"}, "--quality"},
      {{"--bitrate", "15000"}, "--bitrate"},
      {{"--vbr"}, "--vbr"},
      {{"--vbr-max-bitrate", "9000"}, "--vbr-max-bitrate"},
      {{"--abr", "9000"}, "--abr"},
      {{"--vad"}, "--vad"},
      {{"--dtx"}, "--dtx"},
      {{"--nframes", "2"}, "--nframes"},
      {{"--nfr=3"}, "--nframes"},
      {{"--dtx", "--vad"}, "--dtx"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(joined(c.options));
    for (const bool tam_first : {true, false}) {
      std::vector<std::string> args = c.options;
      args.insert(tam_first ? args.begin() : args.end(), "--tam");
      args.push_back(dir.path("in.raw"));
      args.push_back(dir.path("out.spx"));
      const RunResult r = run(voxpack(), args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: --tam cannot be combined with " + c.named +
                           ": the answering machine plays only its own records\n");
      EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1) << "no output is created";
    }
  }
  const std::vector<std::vector<std::string>> accepted = {
      {"--nframes", "1"}, {"--comp", "2"}, {"--denoise"}, {"--agc"},          {"-V"},
      {"--quiet"},        {"--le"},        {"--16bit"},   {"--rate", "8000"}, {"--skeleton"}};
  for (const auto& options : accepted) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    args.insert(args.begin(), "--tam");
    args.push_back(dir.path("in.raw"));
    args.push_back(dir.path("out.spx"));
    EXPECT_EQ(run(voxpack(), args).status, 0);
  }
}

}  // namespace
