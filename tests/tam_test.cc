// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl --tam: every rate and layout converted into the records the answering machine
// plays, and the options it refuses: the real program on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "program_support.h"

namespace {

// Runs the real encoder with --tam on generated audio, then checks its exit status, its exact
// messages and the stream it wrote, often by decoding that stream and measuring its length or
// loudness. Each test works in its own temporary folder and reads back what one run wrote before
// the next replaces it. The first tests cover conversion and refused input; the later ones cover
// level measuring, --level, --limit and --trim. The constant is the line expected after any
// conversion message, and alone when nothing is converted.
const std::string ANNOUNCE = "Encoding 8000 Hz audio using narrowband mode (mono)\n";

// 16-bit little-endian samples as 24-bit ones of the same value.
Bytes widened(const Bytes& pcm) {
  Bytes wide;
  // The added zero is the low byte, which comes first in little-endian order: bytes 34 12 become
  // 00 34 12, the same value times 256. An odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) wide += '\0' + pcm.substr(i, 2);
  return wide;
}

TEST(Tam, ConvertsEveryRateAndLayoutIntoRecordsThatPlay) {
  TempDir dir;
  int frame = 0, lookahead = 0;
  // Fills frame and lookahead, which bound the decoded length further down.
  encoder_delays(0, frame, lookahead);
  const double seconds = 1.5;
  struct Case {
    int rate;
    int channels;
  };
  // 8000 Hz mono is left out because it is not converted and so prints no such line; it is tried
  // after the loop. 1000 and 384000 are the lowest and highest rates accepted.
  const Case cases[] = {{16000, 1}, {16000, 2}, {22050, 1}, {22050, 2}, {24000, 1},
                        {24000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2},
                        {8000, 2},  {11025, 1}, {1000, 1},  {384000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    // The last argument of tones is 0 for mono and 1 for stereo, where it makes the right channel
    // equal to the left. The opposed file below passes -1 for the negative.
    write_file(dir.path("in.wav"),
               wav_file(c.channels, c.rate, 16, tones(c.rate, seconds, c.channels - 1)));
    const RunResult r = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_speech_level(r.err), "Converting " + std::to_string(c.rate) + " Hz " +
                                               (c.channels == 2 ? "stereo" : "mono") +
                                               " to 8000 Hz mono\n" + ANNOUNCE);
    const Bytes stream = read_file(dir.path("out.spx"));
    const std::vector<int> lengths = record_lengths(stream);
    // The expected vector takes its length from the result, so only the size of the records is
    // checked here. The duration check that follows bounds how many there are.
    EXPECT_EQ(lengths, std::vector<int>(lengths.size(), 38)) << "only records the machine plays";

    // No audio lost: the decoded duration is the input's, plus the lookahead and at most a frame.
    const long converted = std::lround(seconds * 8000);
    // Two bytes a sample. For 1.5 s the target is 12000 samples, so the result must lie from 12000
    // + lookahead - 1, one sample being allowed for rounding, to 12000 + lookahead + frame, since
    // the last frame is padded.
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
      // The mean of a sample and its negative is zero, while taking either channel alone would
      // leave the tones at full strength.
      const double level = rms(decoded(encode_file(dir.path("opposed.wav"), {"--tam", "--quiet"})));
      EXPECT_LT(level, 50) << "the mean of the two channels, not one of them";
    }
    if (c.rate >= 16000) {
      EXPECT_GT(rms(decoded(mono)), 3000) << "the tones come through";
    }

    // The same audio in 24 bits goes through libsndfile, which says so in the same words.
    write_file(dir.path("in24.wav"),
               wav_file(c.channels, c.rate, 24, widened(tones(c.rate, seconds, c.channels - 1))));
    const RunResult wide = run(voxpack(), {"--tam", dir.path("in24.wav"), dir.path("out24.spx")});
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(without_speech_level(wide.err), "Converting " + std::to_string(c.rate) + " Hz " +
                                                  (c.channels == 2 ? "stereo" : "mono") +
                                                  " 24-bit PCM WAV to 8000 Hz mono\n" + ANNOUNCE);
  }
  // What already plays is not converted, whichever reader reads it.
  write_file(dir.path("in24.wav"), wav_file(1, 8000, 24, widened(tones(8000, seconds))));
  // The sample width alone does not count as a conversion: at 8000 Hz mono, 24-bit input gives no
  // Converting line.
  EXPECT_EQ(without_speech_level(
                run(voxpack(), {"--tam", dir.path("in24.wav"), dir.path("out24.spx")}).err),
            ANNOUNCE);
}

TEST(Tam, AnInputWithoutOneWholeSampleHoldsNoAudio) {
  TempDir dir;
  const struct {
    std::string name;
    Bytes bytes;
    std::vector<std::string> options;
  } cases[] = {
      {"empty.raw", "", {}},
      {"byte.raw", "a", {"--16bit"}},
      {"three.raw", "abc", {"--stereo"}},
      {"byte.wav", wav_file(1, 8000, 16, "a"), {}},
      {"three.wav", wav_file(2, 44100, 16, "abc"), {}},
      {"byte24.wav", wav_file(1, 8000, 24, "ab"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path(c.name), c.bytes);
    std::vector<std::string> args = {"--tam"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const bool piped : {false, true}) {
      std::vector<std::string> with_files = args;
      with_files.push_back(piped ? "-" : dir.path(c.name));
      with_files.push_back(dir.path("out.spx"));
      RunOptions from;
      if (piped) from.stdin_path = dir.path(c.name);
      const RunResult r = run(voxpack(), with_files, from);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + (piped ? std::string("standard input") : dir.path(c.name)) +
                           " holds no audio\n");
      EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1) << "no output";
    }
  }
  // One whole sample is audio.
  write_file(dir.path("two.raw"), "ab");
  EXPECT_EQ(run(voxpack(), {"--tam", "--quiet", dir.path("two.raw"), dir.path("out.spx")}).status,
            0);
}

// An input of no kind --tam knows is raw PCM only when declared so, however short it is.
TEST(Tam, AnUnknownInputOfAnyLengthNeedsItsRawFormat) {
  TempDir dir;
  for (const Bytes& bytes :
       {Bytes("a"), Bytes("ab"), Bytes("abc"), Bytes("abcd"), Bytes(999, 'x')}) {
    SCOPED_TRACE(bytes.size());
    write_file(dir.path("v.bin"), bytes);
    const RunResult r = run(voxpack(), {"--tam", dir.path("v.bin"), dir.path("v.spx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir.path("v.bin") +
                         " is no audio file --tam knows; if it is raw PCM, give its format "
                         "(--rate, --le/--be, --8bit, --stereo)\n");
    EXPECT_EQ(access(dir.path("v.spx").c_str(), F_OK), -1);
  }
}

// The data chunk's length bounds the reader whatever follows it (a LIST chunk, as editors
// write it), at 8000 Hz mono as at the rates that are converted.
TEST(Tam, ReadsNoSamplePastTheDataChunk) {
  TempDir dir;
  const Bytes list = chunk("LIST", "INFO");
  for (const auto& [rate, channels] :
       {std::pair{8000, 1}, std::pair{16000, 2}, std::pair{44100, 1}}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
    const Bytes data = tones(rate, 0.125, channels == 2 ? 1 : 0);
    write_file(dir.path("plain.wav"), wav_file(channels, rate, 16, data));
    Bytes listed = wav_file(channels, rate, 16, data) + list;
    listed.replace(4, 4, le32(static_cast<std::uint32_t>(listed.size() - 8)));
    write_file(dir.path("list.wav"), listed);
    const Bytes want = encode_file(dir.path("plain.wav"), {"--tam"});
    EXPECT_TRUE(encode_file(dir.path("list.wav"), {"--tam"}) == want);
    if (rate == 8000) {
      EXPECT_TRUE(encode_file(dir.path("list.wav")) == want) << "as without --tam";
    }
  }
}

// A --tam run looks at its output before it reads and converts the input: a bad name is
// refused at once, with no "Converting" or "Encoding" line before it.
TEST(Tam, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyWork) {
  TempDir dir;
  write_file(dir.path("in.raw"), tones(44100, 1.0, 1));
  write_file(dir.path("in.wav"), wav_file(2, 44100, 16, tones(44100, 1.0, 1)));
  const std::string missing = dir.path("nodir/out.spx");
  const struct {
    std::vector<std::string> options;
    std::string output;
    std::string err;
  } cases[] = {
      {{"--tam"}, missing, missing + ": No such file or directory\n"},
      {{"--tam", "--level", "-22"}, missing, missing + ": No such file or directory\n"},
      {{"--tam", "--trim"}, missing, missing + ": No such file or directory\n"},
      {{"--tam", "--level", "-22"},
       dir.path("in.wav"),
       "Error: the output " + dir.path("in.wav") +
           " is the input file; refusing to overwrite it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.options) + " " + c.output);
    std::vector<std::string> args = c.options;
    args.push_back(dir.path("in.wav"));
    args.push_back(c.output);
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A plain run keeps the first version's order: the announcement, then the output.
  const RunResult plain = run(voxpack(), {"--rate", "8000", dir.path("in.raw"), missing});
  EXPECT_EQ(plain.err, "Encoding 8000 Hz audio using narrowband mode (mono)\n" + missing +
                           ": No such file or directory\n");
}

// A chunk of odd length before the data, with its pad byte, is passed over whole under --tam
// as the plain reader passes it: at 44.1 kHz stereo (converted) and at 8000 Hz mono (not).
TEST(Tam, AnOddChunkWithItsPadByteBeforeTheDataIsPassedOver) {
  TempDir dir;
  for (const auto& [rate, channels] : {std::pair<int, int>{44100, 2}, {8000, 1}}) {
    SCOPED_TRACE(rate);
    const Bytes data = tones(rate, 1.0, channels == 2 ? 1 : 0);
    const Bytes plain = wav_file(channels, static_cast<std::uint32_t>(rate), 16, data);
    const Bytes body = "WAVE" + chunk("fmt ", fmt_content(1, channels, rate, 16)) +
                       chunk("LIST", "INFOodd") + chunk("data", data);  // 7 bytes, then a pad
    write_file(dir.path("plain.wav"), plain);
    write_file(dir.path("odd.wav"), "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
    EXPECT_EQ(encode_file(dir.path("odd.wav"), {"--tam"}),
              encode_file(dir.path("plain.wav"), {"--tam"}));
  }
}

TEST(Tam, InputAlready8000HzMonoGivesTheSameStream) {
  TempDir dir;
  write_file(dir.path("in.raw"), sample_pcm());
  const RunResult r = run(voxpack(), {"--tam", sample_wav(), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_speech_level(r.err), ANNOUNCE) << "nothing is converted";
  EXPECT_EQ(read_file(dir.path("out.spx")), encode_file(sample_wav()));
  // For input that is already 8000 Hz mono, --tam must not change a byte of the stream, nor alter
  // what --comp and --denoise do to it.
  EXPECT_EQ(encode_file(dir.path("in.raw"), {"--tam"}), encode_file(dir.path("in.raw")));
  EXPECT_EQ(
      encode_file(dir.path("in.raw"), {"--tam", "--rate", "8000", "--comp", "5", "--denoise"}),
      encode_file(dir.path("in.raw"), {"--comp", "5", "--denoise"}));
}

// A greeting that ends on a loud sound, mid-frame, ends there: the frame that flushes the
// codec's delay is silence, not the last frame again (which was heard at -6 dBFS). What is
// left after the input's end and the codec's delay (80 samples) is the codec's own ring-down
// of the last sound, which falls from about -35 dBFS to one LSB within 20 ms.
TEST(Tam, TheStreamEndsWhereTheInputEnds) {
  TempDir dir;
  const int n = 8150;  // 50 frames and 150 samples
  Bytes chirp;
  for (int i = 0; i < n; ++i) {
    const double t = i / 8000.0;
    chirp += le16(static_cast<int>(16000 * std::sin(2 * M_PI * (300 * t + 1350 * t * t))));
  }
  write_file(dir.path("in.wav"), wav_file(1, 8000, 16, chirp));
  const RunResult r = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int> heard = samples_of(decoded(read_file(dir.path("out.spx"))));
  ASSERT_EQ(heard.size(), 8320u) << "the input and the codec's delay, in whole frames";
  int tail = 0;
  for (std::size_t i = n + 80 + 20; i < heard.size(); ++i)
    tail = std::max(tail, std::abs(heard[i]));
  EXPECT_LT(20 * std::log10(tail / 32768.0), -30) << "past the input's end";
}

TEST(Tam, RawInputIsDescribedByTheRawOptions) {
  TempDir dir;
  Bytes stereo8 = "";
  const Bytes pcm = tones(44100, 1.0, 1);
  // Keeps the high byte of each 16-bit sample, hence the start at 1, and flips its top bit to turn
  // signed into the unsigned form of 8-bit audio: 0x00 becomes 0x80 (silence), 0x7F becomes 0xFF
  // and 0x80 becomes 0x00.
  for (std::size_t i = 1; i < pcm.size(); i += 2)
    stereo8 += static_cast<char>(static_cast<unsigned char>(pcm[i]) ^ 0x80);
  write_file(dir.path("stereo.raw"), pcm);
  write_file(dir.path("stereo8.raw"), stereo8);
  write_file(dir.path("mono.wav"), wav_file(1, 44100, 16, tones(44100, 1.0)));
  const RunResult r = run(voxpack(), {"--tam", "--stereo", "--rate", "44100",
                                      dir.path("stereo.raw"), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(without_speech_level(r.err), "Converting 44100 Hz stereo to 8000 Hz mono\n" + ANNOUNCE);
  // Both channels are equal, so the mixdown must give the very stream of the mono WAV file. Had
  // either raw option been ignored, length or pitch would differ.
  EXPECT_EQ(read_file(dir.path("out.spx")), encode_file(dir.path("mono.wav"), {"--tam"}));
  const Bytes eight =
      encode_file(dir.path("stereo8.raw"), {"--tam", "--stereo", "--rate", "44100", "--8bit"});
  // The 8-bit copy has lost its low bytes, so its stream cannot be compared byte for byte; record
  // size and loudness are checked instead.
  EXPECT_EQ(record_lengths(eight), std::vector<int>(record_lengths(eight).size(), 38));
  EXPECT_GT(rms(decoded(eight)), 3000);

  // One below and one above the accepted range, whose ends are converted in the table of the first
  // test.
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
  // Here the rate comes from the WAV header and not from an option, and the refusal must read the
  // same.
  for (const int rate : {500, 999, 384001}) {
    write_file(dir.path("in.wav"), wav_file(1, rate, 16, tone(100)));
    const RunResult r = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 1) << rate;
    EXPECT_EQ(r.err, "Error: --tam converts 1000 to 384000 Hz; " + dir.path("in.wav") + " is " +
                         std::to_string(rate) + " Hz\n");
  }
  write_file(dir.path("in.wav"), wav_file(1, 24000, 16, tone(100)));
  // 24000 Hz is converted with --tam, so only the missing option can cause this refusal.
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
  // Short options are named as typed, but abbreviated long ones in full: --wide as --wideband,
  // --nfr=3 as --nframes. With --dtx and --vad given together, the message names --dtx.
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
    // The refusal must not depend on whether --tam comes before or after the option it clashes
    // with.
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
  // --nframes 1 belongs here although 2 and 3 are refused above: the value decides, not the
  // presence of the option.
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

namespace {

// The figures of the "Speech level: L dB (ITU-T P.56), peak P dBFS" line in `err`.
void speech_figures(const std::string& err, double& level, double& peak) {
  // The ASSERT macros need a function returning void, so the figures come back through references.
  // A failed one leaves only this helper; the calling test goes on with the values it had set
  // before.
  const std::size_t at = err.find("Speech level: ");
  ASSERT_NE(at, std::string::npos) << err;
  // sscanf returns how many numbers it read. A line saying there is too little speech to measure
  // yields 0, so it fails here rather than passing as a level.
  ASSERT_EQ(std::sscanf(err.c_str() + at, "Speech level: %lf dB (ITU-T P.56), peak %lf dBFS",
                        &level, &peak),
            2)
      << err;
}

// `pcm` (16-bit samples) scaled by `db`.
Bytes scaled(const Bytes& pcm, double db) {
  Bytes out;
  // Decibels of amplitude: -25 gives a factor of about 0.056, so a sample of 16000 becomes 900.
  // The calls here all pass negative values, which keeps the results within 16 bits.
  const double gain = std::pow(10, db / 20);
  for (const int v : samples_of(pcm)) out += le16(static_cast<int>(std::lround(v * gain)));
  return out;
}

TEST(Tam, SaysTheSpeechLevelAndWarnsWhenCallersWillHardlyHearIt) {
  TempDir dir;
  const Bytes speech = sample_pcm();
  write_file(dir.path("normal.wav"), wav_file(1, 8000, 16, speech));
  write_file(dir.path("quiet.wav"), wav_file(1, 8000, 16, scaled(speech, -25)));
  const RunResult normal = run(voxpack(), {"--tam", dir.path("normal.wav"), dir.path("n.spx")});
  const RunResult quiet = run(voxpack(), {"--tam", dir.path("quiet.wav"), dir.path("q.spx")});
  ASSERT_EQ(normal.status, 0);
  ASSERT_EQ(quiet.status, 0) << "a warning, not an error";
  double level = 0, peak = 0, quiet_level = 0, quiet_peak = 0;
  speech_figures(normal.err, level, peak);
  speech_figures(quiet.err, quiet_level, quiet_peak);
  // Both files hold the same speech 25 dB apart, so the two reported levels must differ by that
  // much, whatever the level of the sample itself. The peak, a single sample, gets the tighter
  // tolerance.
  EXPECT_NEAR(quiet_level, level - 25, 0.3) << "the active level follows the gain";
  EXPECT_NEAR(quiet_peak, peak - 25, 0.1);
  EXPECT_EQ(normal.err.find("Warning"), std::string::npos) << normal.err;
  EXPECT_NE(quiet.err.find("Warning: a speech level of "), std::string::npos);
  EXPECT_NE(quiet.err.find("callers will hardly hear it (--level -22"), std::string::npos);
  EXPECT_EQ(run(voxpack(), {"--tam", "--quiet", dir.path("normal.wav"), dir.path("n.spx")}).err, "")
      << "no level line with --quiet";

  // A square wave near full scale: too loud, and clipped.
  Bytes loud;
  // Eight samples high and eight low make a 500 Hz square wave, one second long.
  for (int i = 0; i < 8000; ++i) loud += le16((i / 8) % 2 == 0 ? 32767 : -32768);
  write_file(dir.path("loud.raw"), loud);
  // --quiet drops the level line but not the warnings, which are still expected below.
  const RunResult r = run(voxpack(), {"--tam", "--quiet", dir.path("loud.raw"), dir.path("l.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("is high: callers will hear it loud"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Warning: samples reach full scale"), std::string::npos) << r.err;
}

TEST(Tam, LevelSetsTheSpeechLevelWithThePeakKeptBelowFullScale) {
  TempDir dir;
  const Bytes speech = sample_pcm();
  write_file(dir.path("quiet.wav"), wav_file(1, 8000, 16, scaled(speech, -25)));
  write_file(dir.path("normal.wav"), wav_file(1, 8000, 16, speech));
  for (const std::string name : {"quiet.wav", "normal.wav"}) {
    SCOPED_TRACE(name);
    const RunResult r =
        run(voxpack(), {"--tam", "--level", "-22", dir.path(name), dir.path("out.spx")});
    ASSERT_EQ(r.status, 0) << r.err;
    double level = 0, peak = 0;
    speech_figures(r.err, level, peak);
    EXPECT_NEAR(level, -22, 0.2);
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  }
  // Speech has peaks: at -6 dB the peak limit holds the level lower, which a note says.
  const RunResult held =
      run(voxpack(), {"--tam", "--level", "-6", dir.path("normal.wav"), dir.path("out.spx")});
  ASSERT_EQ(held.status, 0);
  double level = 0, peak = 0;
  speech_figures(held.err, level, peak);
  EXPECT_LT(level, -6.5);
  // The figures are those of the greeting as callers hear it: the stream decoded.
  const std::vector<int> heard = samples_of(decoded(read_file(dir.path("out.spx"))));
  int largest = 0;
  for (const int v : heard) largest = std::max(largest, std::abs(v));
  EXPECT_NEAR(peak, 20 * std::log10(largest / 32768.0), 0.051);
  EXPECT_EQ(held.err.find("before encoding"), std::string::npos) << held.err;
  // A plain --tam run measures before the codec, and says so.
  const RunResult plain = run(voxpack(), {"--tam", dir.path("normal.wav"), dir.path("p.spx")});
  EXPECT_NE(plain.err.find(" dBFS before encoding\n"), std::string::npos) << plain.err;
  EXPECT_NE(held.err.find("Note: the peaks at "), std::string::npos) << held.err;
  EXPECT_NE(held.err.find(" hold the level at "), std::string::npos) << held.err;

  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--level", "-22", dir.path("normal.wav"), dir.path("x.spx")},
            "Error: --level works only with --tam\n"},
           {{"--tam", "--level", "-41", dir.path("normal.wav"), dir.path("x.spx")},
            "Error: --level takes -40 to -6 (dB), not -41\n"},
           {{"--tam", "--level", "loud", dir.path("normal.wav"), dir.path("x.spx")},
            "Error: --level takes -40 to -6 (dB), not loud\n"},
           {{"--tam", "--level", "-22", "--agc", dir.path("normal.wav"), dir.path("x.spx")},
            "Error: --agc changes the level after --level sets it: give one of them\n"},
           {{"--tam", "--limit", dir.path("normal.wav"), dir.path("x.spx")},
            "Error: --limit works only with --level\n"}}) {
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

// With --limit, clicks that hold the level back are limited instead: the speech reaches the
// level, the peaks stay under -1 dBFS, and the run says how much it limited. Past 12 dB of
// limiting the level is held, and said.
// The active speech level of 8000 Hz samples by ITU-T P.56 method B, written the textbook way
// (a hangover counter per threshold, sample by sample), apart from the program's meter: in dB
// against a full-scale square wave, or NAN for silence.
double p56_level(const std::vector<int>& x) {
  const double g = std::exp(-1.0 / (8000 * 0.03));
  const int hangover = 1600;
  const int thresholds = 15;
  std::vector<double> c(thresholds);
  for (int j = 0; j < thresholds; ++j) c[std::size_t(j)] = std::pow(2.0, j);  // 2^(j-15) of FS
  std::vector<long> active(thresholds, 0);
  std::vector<int> since(thresholds, hangover);
  double p = 0, q = 0, sum = 0;
  for (const int v : x) {
    sum += static_cast<double>(v) * v;
    p = g * p + (1 - g) * std::abs(v);
    q = g * q + (1 - g) * p;
    for (int j = 0; j < thresholds; ++j) {
      if (q >= c[std::size_t(j)]) {
        ++active[std::size_t(j)];
        since[std::size_t(j)] = 0;
      } else if (since[std::size_t(j)] < hangover) {
        ++active[std::size_t(j)];
        ++since[std::size_t(j)];
      }
    }
  }
  const double full = 32768.0 * 32768.0;
  double previous_a = 0, previous_diff = 0;
  for (int j = 0; j < thresholds; ++j) {
    if (active[std::size_t(j)] == 0) break;
    const double a = 10 * std::log10(sum / static_cast<double>(active[std::size_t(j)]) / full);
    const double cj = 20 * std::log10(c[std::size_t(j)] / 32768.0);
    const double diff = a - cj;
    if (diff <= 15.9) {
      if (j == 0) return a;
      // Between the threshold before, above the margin, and this one, below it.
      const double t = (previous_diff - 15.9) / (previous_diff - diff);
      return previous_a + t * (a - previous_a);
    }
    previous_a = a;
    previous_diff = diff;
  }
  return NAN;
}

// With --limit no sample of the greeting as callers hear it (the stream decoded) passes
// -1 dBFS, whatever the level asked, on speech (a person's and espeak-ng's), speech with clicks
// and music, from 44.1 kHz stereo; the level is the one asked, or a note says where it landed.
TEST(Tam, LimitKeepsEveryDecodedSampleUnderTheCeiling) {
  if (access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox makes the 44.1 kHz inputs";
  TempDir dir;
  Bytes clicked = sample_pcm();
  for (std::size_t at = 8000; at + 6 < clicked.size() / 2; at += 24000) {
    for (std::size_t k = 0; k < 3; ++k)
      clicked.replace(2 * (at + k), 2, le16(k % 2 ? -32000 : 32000));
  }
  Bytes music;
  for (int i = 0; i < 8000 * 6; ++i) {
    const double v = std::sin(2 * M_PI * 220 * i / 8000.0) + std::sin(2 * M_PI * 277 * i / 8000.0) +
                     std::sin(2 * M_PI * 330 * i / 8000.0);
    music += le16(static_cast<int>(7000 * v));
  }
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"speech", sample_pcm()}, {"clicks", clicked}, {"music", music}};
  // A synthetic voice, whose peaks stand higher above its level than a person's.
  if (access("/usr/bin/espeak-ng", X_OK) == 0) {
    ASSERT_EQ(run("/usr/bin/espeak-ng",
                  {"-w", dir.path("voice.wav"),
                   "You have reached the Miller family. Please leave a message after the tone, "
                   "and we will call you back."})
                  .status,
              0);
    inputs.emplace_back("espeak-ng", read_file(dir.path("voice.wav")));
  }
  const double ceiling = 32768 * std::pow(10, -1 / 20.0);
  for (const auto& [name, pcm] : inputs) {
    // -D: sox dithers at random
    const std::string source = name == "espeak-ng" ? dir.path("voice.wav") : dir.path("8k.wav");
    if (name != "espeak-ng") write_file(source, wav_file(1, 8000, 16, pcm));
    ASSERT_EQ(
        run("/usr/bin/sox", {"-D", source, "-r", "44100", "-c", "2", dir.path("in.wav")}).status,
        0);
    for (const char* level : {"-26", "-20", "-16", "-12"}) {
      SCOPED_TRACE(name + " at " + level);
      const RunResult r = run(voxpack(), {"--tam", "--level", level, "--limit", dir.path("in.wav"),
                                          dir.path("out.spx")});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<int> heard = samples_of(decoded(read_file(dir.path("out.spx"))));
      int largest = 0;
      for (const int v : heard) largest = std::max(largest, std::abs(v));
      EXPECT_LE(largest, ceiling) << r.err;
      double said = 0, peak = 0;
      speech_figures(r.err, said, peak);
      EXPECT_NEAR(peak, 20 * std::log10(largest / 32768.0), 0.051) << "the peak callers hear";
      EXPECT_NEAR(said, p56_level(heard), 0.3) << "the level callers hear";
      if (std::fabs(said - std::atof(level)) > 0.5) {
        EXPECT_NE(r.err.find(std::string("Note: --limit reached ")), std::string::npos) << r.err;
      }
    }
  }
}

// With --limit, clicks that hold the level back are limited instead: the speech reaches the
// level, the peaks stay under -1 dBFS, and the run says how much it limited. Past 12 dB of
// limiting the level is held, and said.
TEST(Tam, LimitReachesTheLevelPastClicks) {
  TempDir dir;
  Bytes clicked = scaled(sample_pcm(), -10);
  // Three samples of alternating sign every 3 s, from the first second on. 32000 is about -0.2
  // dBFS, already above the -1 dBFS limit, so without limiting no gain above 1 is possible.
  // Positions count samples, and the replace below doubles them into bytes.
  for (std::size_t at = 8000; at + 6 < clicked.size() / 2; at += 24000) {
    for (std::size_t k = 0; k < 3; ++k) {
      const Bytes v = le16(k % 2 == 0 ? 32000 : -32000);
      clicked.replace(2 * (at + k), 2, v);
    }
  }
  write_file(dir.path("clicks.wav"), wav_file(1, 8000, 16, clicked));
  const std::vector<std::string> args = {"--tam", "--level", "-22", dir.path("clicks.wav"),
                                         dir.path("out.spx")};
  const RunResult held = run(voxpack(), args);
  // Without --limit the note must offer it as a way out; once it is given, as in the capped run
  // below, the advice leaves it out.
  EXPECT_NE(held.err.find("; a limiter or compressor in an editor first, or --limit\n"),
            std::string::npos)
      << held.err;
  std::vector<std::string> limited_args = args;
  // Position 3 is just after the value of --level. One place earlier, --limit would come between
  // the option and its value.
  limited_args.insert(limited_args.begin() + 3, "--limit");
  const RunResult limited = run(voxpack(), limited_args);
  ASSERT_EQ(limited.status, 0) << limited.err;
  double level = 0, peak = 0;
  speech_figures(limited.err, level, peak);
  // The tolerance is wider than the 0.2 dB used without limiting, since cutting peaks also changes
  // the signal that is measured.
  EXPECT_NEAR(level, -22, 0.5);
  EXPECT_LE(peak, -1.0);
  EXPECT_NE(limited.err.find("Limited the peaks ("), std::string::npos) << limited.err;
  EXPECT_EQ(limited.err.find("Note: the peaks"), std::string::npos) << limited.err;
  EXPECT_EQ(limited.err.find("Warning"), std::string::npos) << limited.err;

  // Speech itself near full scale, at -6 dB, would need more than 12 dB.
  write_file(dir.path("normal.wav"), wav_file(1, 8000, 16, sample_pcm()));
  // The same speech without added clicks: its own peaks now stand in the way, so limiting stops at
  // 12 dB and the level stays below the one asked for.
  const RunResult capped = run(
      voxpack(), {"--tam", "--level", "-6", "--limit", dir.path("normal.wav"), dir.path("o.spx")});
  ASSERT_EQ(capped.status, 0) << capped.err;
  EXPECT_NE(capped.err.find(" dB even with --limit, which limits by at most 12 dB; a limiter or "
                            "compressor in an editor first\n"),
            std::string::npos)
      << capped.err;
  EXPECT_NE(capped.err.find("by up to 12.0 dB"), std::string::npos) << capped.err;
}

TEST(Tam, AToneAboveTheTelephoneBandIsFilteredOut) {
  TempDir dir;
  // One second at 44100 Hz with an amplitude of 10000, which keeps the tone well clear of
  // clipping.
  auto tone_at = [](double frequency) {
    Bytes pcm;
    for (int i = 0; i < 44100; ++i)
      pcm +=
          le16(static_cast<int>(std::lround(10000 * std::sin(2 * M_PI * frequency * i / 44100))));
    return pcm;
  };
  write_file(dir.path("high.wav"), wav_file(1, 44100, 16, tone_at(6000)));
  write_file(dir.path("low.wav"), wav_file(1, 44100, 16, tone_at(1000)));
  const double high = rms(decoded(encode_file(dir.path("high.wav"), {"--tam", "--quiet"})));
  const double low = rms(decoded(encode_file(dir.path("low.wav"), {"--tam", "--quiet"})));
  EXPECT_GT(low, 3000);
  // 8000 - 6000 = 2000 Hz lies inside the band, so without a filter before the rate change the
  // tone would come through at a strength like that of the 1 kHz one. A hundredth is 40 dB less.
  EXPECT_LT(high, low / 100) << "6 kHz would alias to 2 kHz at 8000 Hz";
}

}  // namespace

namespace {

TEST(Tam, AShortSoundIsTooLittleSpeechToMeasureOrToLevel) {
  TempDir dir;
  // 0.1 s of a 1 kHz sine, with silence around it: a beep, not speech.
  Bytes beep(8000 * 2, '\0');
  // Fills samples 4000 to 4799 of the one-second buffer. The offset is doubled because the buffer
  // is addressed in bytes.
  for (int i = 0; i < 800; ++i) {
    const Bytes s = le16(static_cast<int>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    beep.replace(static_cast<std::size_t>(2 * (4000 + i)), 2, s);
  }
  write_file(dir.path("beep.wav"), wav_file(1, 8000, 16, beep));
  const RunResult plain = run(voxpack(), {"--tam", dir.path("beep.wav"), dir.path("out.spx")});
  EXPECT_EQ(plain.status, 0);
  // The text stops after the first digit, so it accepts any measured time under a second and does
  // not depend on the exact figure.
  EXPECT_NE(plain.err.find("Speech level: too little speech to measure (0."), std::string::npos)
      << plain.err;
  EXPECT_EQ(plain.err.find("Warning"), std::string::npos) << "no level to warn about";
  const RunResult levelled =
      run(voxpack(), {"--tam", "--level", "-22", dir.path("beep.wav"), dir.path("lev.spx")});
  // Speech too short to level is no error: the run warns and still writes the greeting, byte for
  // byte as it would without --level.
  EXPECT_EQ(levelled.status, 0);
  EXPECT_NE(levelled.err.find("Warning: too little speech in " + dir.path("beep.wav") +
                              " to set its level"),
            std::string::npos)
      << levelled.err;
  EXPECT_EQ(read_file(dir.path("lev.spx")), read_file(dir.path("out.spx"))) << "the gain left at 1";
}

TEST(Tam, AWarningAfterLevelNeverSuggestsTheOptionGiven) {
  TempDir dir;
  // Speech whose clicks (full-scale samples every second) hold --level far below its aim.
  Bytes clicked = scaled(sample_pcm(), -30);
  // Steps of 16000 bytes are 8000 samples, so one full-scale sample lands on each second. With the
  // speech 30 dB down, the peak limit leaves it far under -22 and the low-level warning comes up.
  for (std::size_t at = 0; at + 1 < clicked.size(); at += 16000)
    clicked.replace(at, 2, le16(32767));
  write_file(dir.path("clicks.wav"), wav_file(1, 8000, 16, clicked));
  const RunResult r =
      run(voxpack(), {"--tam", "--level", "-22", dir.path("clicks.wav"), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("a limiter or compressor in an editor first"), std::string::npos) << r.err;
  // Advice to use --level -22 would be useless to someone who has just given it, so the warning
  // must point to a limiter or compressor instead.
  EXPECT_EQ(r.err.find("--level -22 sets"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// `seconds` of silence, as 16-bit samples.
Bytes silence(double seconds) { return Bytes(static_cast<std::size_t>(seconds * 8000) * 2, '\0'); }

TEST(Tam, SilenceAtTheEndsIsNotedAndTrimCutsIt) {
  TempDir dir;
  const Bytes speech = sample_pcm();
  // Music without a pause (a chord that swells and fades): no silence anywhere to cut.
  Bytes music;
  for (int i = 0; i < 8000 * 8; ++i) {
    const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * i / 8000.0);
    const double v = std::sin(2 * M_PI * 220 * i / 8000.0) + std::sin(2 * M_PI * 330 * i / 8000.0);
    music += le16(static_cast<int>(4000 * swell * v));
  }
  // A breath (noise at about -45 dBFS) half a second before the first word.
  Bytes breath = silence(2.5);
  std::uint32_t seed = 3;
  for (int i = 0; i < 2400; ++i) {
    seed = seed * 1664525 + 1013904223;
    breath += le16(static_cast<int>(seed >> 24) - 128);
  }
  breath += silence(0.2);
  const struct {
    const char* name;
    Bytes pcm;
    bool noted;  // silence at both ends is said
  } cases[] = {
      {"padded", silence(3) + speech + silence(4), true},
      {"breath", breath + speech + silence(4), true},
      {"music", music, false},
  };
  const double speech_seconds = static_cast<double>(speech.size()) / 16000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("in.wav"), wav_file(1, 8000, 16, c.pcm));
    const RunResult plain = run(voxpack(), {"--tam", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(
        plain.err.find("s of silence before the speech; --trim removes it") != std::string::npos,
        c.noted)
        << plain.err;
    EXPECT_EQ(
        plain.err.find("s of silence after the speech; --trim removes it") != std::string::npos,
        c.noted);
    const RunResult trimmed =
        run(voxpack(), {"--tam", "--trim", dir.path("in.wav"), dir.path("trim.spx")});
    EXPECT_EQ(trimmed.status, 0);
    EXPECT_NE(trimmed.err.find("Trimmed "), std::string::npos);
    EXPECT_EQ(trimmed.err.find("--trim removes it"), std::string::npos) << trimmed.err;
    const double seconds =
        static_cast<double>(decoded(read_file(dir.path("trim.spx"))).size()) / 16000;
    if (c.noted) {
      EXPECT_GT(seconds, speech_seconds - 0.2) << "the speech stays whole";
      EXPECT_LT(seconds, speech_seconds + 1.2) << "with little silence around it";
      // The margin kept after the speech, as before it (about 0.3 s each).
      const std::vector<int> out = samples_of(decoded(read_file(dir.path("trim.spx"))));
      std::size_t first = 0;
      while (first < out.size() && std::abs(out[first]) <= 300) ++first;
      std::size_t last = out.size();
      while (last > first && std::abs(out[last - 1]) <= 300) --last;
      if (std::string(c.name) == "padded") {
        EXPECT_NEAR(static_cast<double>(first) / 8000, 0.3, 0.1) << "before";
        EXPECT_NEAR(static_cast<double>(out.size() - last) / 8000, 0.3, 0.1) << "after";
      }
    } else {
      EXPECT_GT(seconds, static_cast<double>(c.pcm.size()) / 16000 - 0.1) << "nothing to cut";
    }
  }
  const RunResult alone = run(voxpack(), {"--trim", dir.path("in.wav"), dir.path("x.spx")});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "Error: --trim works only with --tam\n");
}

}  // namespace

namespace {

TEST(Tam, TheSpeechLevelIsThatOfTheAudioAsItIsEncoded) {
  TempDir dir;
  write_file(dir.path("quiet.wav"), wav_file(1, 8000, 16, scaled(sample_pcm(), -30)));
  // The input is 30 dB down, so a level measured before the gain control would differ clearly from
  // one measured after it.
  const RunResult agc =
      run(voxpack(), {"--tam", "--agc", dir.path("quiet.wav"), dir.path("a.spx")});
  ASSERT_EQ(agc.status, 0) << agc.err;
  double reported = 0, peak = 0;
  speech_figures(agc.err, reported, peak);
  // What the decoded greeting measures, encoded again as it is.
  ASSERT_EQ(run(voxunpack(), {"--quiet", dir.path("a.spx"), dir.path("a.wav")}).status, 0);
  // No --agc this time, so the level reported is that of the decoded greeting as it stands. It is
  // compared with the first report within 1.5 dB, because coding and decoding shift the level a
  // little.
  const RunResult again = run(voxpack(), {"--tam", dir.path("a.wav"), dir.path("b.spx")});
  double decoded_level = 0;
  speech_figures(again.err, decoded_level, peak);
  EXPECT_NEAR(reported, decoded_level, 1.5) << "after the preprocessor, as callers hear it";
  EXPECT_GT(reported, -40) << "not the level before the gain control: " << agc.err;
}

}  // namespace

namespace {

// Float samples past full scale are held at it, never wrapped round to the other sign; and a
// signal whose negative peaks are the larger is measured by them.
TEST(Tam, FloatBeyondFullScaleAndNegativePeaks) {
  // Two files are built from one sine of amplitude 1.5: floats that go past full scale, and 16-bit
  // samples already clipped. If the reader clips as it should, both give the same stream.
  TempDir dir;
  Bytes floats;
  Bytes clipped;
  for (int i = 0; i < 8000; ++i) {
    const double v = 1.5 * std::sin(2 * M_PI * 400 * i / 8000.0);
    float f = static_cast<float>(v);
    floats += Bytes(reinterpret_cast<const char*>(&f), 4);
    // The upper bound is 32767 / 32768 because 16 bits cannot hold +32768: 1.5 becomes 32767, -1.5
    // becomes -32768 and 0.5 becomes 16384.
    clipped +=
        le16(static_cast<int>(std::lround(std::max(-1.0, std::min(v, 32767 / 32768.0)) * 32768)));
  }
  // Format tag 3 marks IEEE float samples in a WAV file, here mono, 8000 Hz and 32 bits. The size
  // written after RIFF counts the WAVE mark and the chunks, but not the eight bytes before them.
  const Bytes body = "WAVE" + chunk("fmt ", fmt_content(3, 1, 8000, 32)) + chunk("data", floats);
  write_file(dir.path("loud.wav"), "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
  write_file(dir.path("clipped.wav"), wav_file(1, 8000, 16, clipped));
  const RunResult loud = run(voxpack(), {"--tam", dir.path("loud.wav"), dir.path("loud.spx")});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_NE(loud.err.find("Warning: samples reach full scale"), std::string::npos) << loud.err;
  const Bytes held = decoded(read_file(dir.path("loud.spx")));
  const Bytes reference = decoded(encode_file(dir.path("clipped.wav"), {"--tam", "--quiet"}));
  // Compared with == inside EXPECT_TRUE so that a failure does not print two long binary strings.
  EXPECT_TRUE(held == reference) << "the float input is the 16-bit one, clipped";

  // Half-waves up to 8000 above and to -32768 below: the peak is 0.0 dBFS.
  Bytes lopsided;
  // A measure of positive samples alone would report 8000 / 32768, about -12.2 dBFS, instead of
  // the 0.0 expected below.
  for (int i = 0; i < 16000; ++i) {
    const double s = std::sin(2 * M_PI * 300 * i / 8000.0);
    lopsided += le16(static_cast<int>(s > 0 ? 8000 * s : 32768 * s));
  }
  write_file(dir.path("lopsided.wav"), wav_file(1, 8000, 16, lopsided));
  const RunResult r = run(voxpack(), {"--tam", dir.path("lopsided.wav"), dir.path("l.spx")});
  double level = 0, peak = 0;
  speech_figures(r.err, level, peak);
  EXPECT_NEAR(peak, 0.0, 0.01) << r.err;
}

}  // namespace
