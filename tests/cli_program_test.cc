// SPDX-License-Identifier: BSD-3-Clause
// The command lines of both programs: help and version texts byte for byte, option errors, and
// end-to-end runs that show each option reaches the codec.
#include <gtest/gtest.h>
#include <speex/speex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "program_support.h"

namespace {

// An expected text, with the codec library's version and the program's put in for their
// placeholders.
Bytes expected(const std::string& name) {
  Bytes text = read_file(expected_dir() + "/" + name);
  // Starts as an empty string so that the replacement below still has valid text if the library
  // leaves the pointer alone.
  const char* version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  const std::string placeholder = "@SPEEX_VERSION@";
  const auto at = text.find(placeholder);
  // Replaces the first occurrence only, and a text without the placeholder passes through
  // unchanged, so one function serves both help and version files.
  if (at != Bytes::npos) text.replace(at, placeholder.size(), version);
  // And the program's own version for its own.
  const std::string own = "@VOX_VERSION@";
  const auto mine = text.find(own);
  if (mine != Bytes::npos) text.replace(mine, own.size(), VOX_VERSION);
  return text;
}

// One command line and what it must produce. Standard output is compared with a file, because help
// texts are long, while standard error is spelled out in the case itself.
struct TextCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // a name in tests/expected, or "" for no output
  std::string err;  // exact, or "*" for getopt_long's own words (any non-empty text)
};

// Runs each case and compares status, output and error text. The checks are EXPECTs, so a failing
// case does not hide the ones after it, and the joined arguments in the message tell which case
// failed.
void check_texts(const std::string& program, const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const RunResult r = run(program, c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    // An empty name must not reach expected(), which would then try to read the directory itself,
    // so it is turned into empty bytes here.
    EXPECT_EQ(r.out, c.out.empty() ? Bytes() : expected(c.out)) << shown;
    if (c.err == "*") {
      // The wording belongs to the C library and can differ between systems, so only its presence
      // is checked.
      EXPECT_NE(r.err, "") << shown;
    } else {
      EXPECT_EQ(r.err, c.err) << shown;
    }
  }
}

// Options take effect in the order given: "-h --abr 0" prints help and succeeds before the bad
// value is seen, while "--abr 0 -h" fails on the value first. A bad value leaves standard output
// empty, but a usage error prints the help there and still returns 1. After "--", "-h" counts as
// an operand, which makes "c" the third one and so one too many.
TEST(EncoderCommandLine, TextsAndErrors) {
  const std::string help = "voxpack-hl.help";
  check_texts(
      voxpack(),
      {
          {{"-h"}, 0, help, ""},
          {{"--help"}, 0, help, ""},
          {{"--he"}, 0, help, ""},
          {{"-v"}, 0, "voxpack-hl.version", ""},
          {{"--version"}, 0, "voxpack-hl.version", ""},
          {{"--version-short"}, 0, "voxpack-hl.version-short", ""},
          {{"-h", "--abr", "0"}, 0, help, ""},
          {{"--abr", "0", "-h"}, 1, "", "Invalid ABR value: 0\n"},
          {{"--abr", "abc", "a", "b"}, 1, "", "Invalid ABR value: 0\n"},
          {{"--vbr-max-bitrate", "0", "a", "b"}, 1, "", "Invalid VBR max bit-rate value: 0\n"},
          {{"--vbr-max-bitrate=-1", "a", "b"}, 1, "", "Invalid VBR max bit-rate value: -1\n"},
          {{"--comment", "foo", "a", "b"},
           1,
           "",
           "Invalid comment: foo\nComments must be of the form name=value\n"},
          {{"--bogus", "a", "b"}, 1, help, "*"},
          {{"-x", "a", "b"}, 1, help, "*"},
          {{"--v", "a", "b"},
           1,
           help,
           "*"},  // ambiguous: --vbr, --vbr-max-bitrate, --vad, --version...
          {{"a", "b", "--abr"}, 1, help, "*"},
          {{}, 1, help, "Error: missing input file\n"},
          {{"a"}, 1, help, "Error: missing output file\n"},
          {{"a", "b", "c"}, 1, help, "Error: too many operands: c\n"},
          {{"--", "-h", "b", "c"}, 1, help, "Error: too many operands: c\n"},
      });
}

// The deprecation notice for --pf is expected even when -h follows, since it is written as the
// option is parsed. An option whose required argument is missing at the end of the line is a usage
// error, with the help on standard output and status 1.
TEST(DecoderCommandLine, TextsAndErrors) {
  const std::string help = "voxunpack-hl.help";
  check_texts(voxunpack(), {
                               {{"-h"}, 0, help, ""},
                               {{"--help"}, 0, help, ""},
                               {{"-v"}, 0, "voxunpack-hl.version", ""},
                               {{"--version"}, 0, "voxunpack-hl.version", ""},
                               {{"--version-short"}, 0, "voxunpack-hl.version-short", ""},
                               {{"--pf", "-h"}, 0, help, "--pf is deprecated, use --enh instead\n"},
                               {{"--bogus", "a"}, 1, help, "*"},
                               {{"a", "--packet-loss"}, 1, help, "*"},
                               {{"a", "--rate"}, 1, help, "*"},
                               {{"--p", "a"}, 1, help, "*"},  // ambiguous: --pf, --packet-loss
                               {{}, 1, help, "Error: missing input file\n"},
                               {{"a", "b", "c"}, 1, help, "Error: too many operands: c\n"},
                           });
}

// Encoder options, end to end --------------------------------------------------------------

struct EncodeRun {
  RunResult result;
  // The tests use the number of entries as the number of frames, and the values to see whether a
  // rate option had an effect.
  std::vector<int> lengths;
};

// Takes the options by value because the input and output paths are appended to them as the last
// operands. The exit status is not checked here; callers look at result where it matters to them.
EncodeRun encode(const std::string& input, std::vector<std::string> options) {
  TempDir dir;
  options.push_back(input);
  options.push_back(dir.path("out.spx"));
  EncodeRun e{run(voxpack(), options), {}};
  // The stream is read back while the directory object is still in scope, so the caller gets plain
  // data and no path.
  e.lengths = record_lengths(read_file(dir.path("out.spx")));
  return e;
}

// Compares record lengths rather than whole files where a change is expected, so that a difference
// shows up in the coded audio and not merely in a header.
TEST(EncoderOptions, RateControlsChangeTheRecords) {
  const std::vector<int> defaults = encode(sample_wav(), {}).lengths;
  for (const auto& options : std::vector<std::vector<std::string>>{{"--quality", "2"},
                                                                   {"--bitrate", "8000"},
                                                                   {"--vbr"},
                                                                   {"--abr", "9000"},
                                                                   {"--vad"},
                                                                   {"-w"}}) {
    const EncodeRun e = encode(sample_wav(), options);
    EXPECT_EQ(e.result.status, 0) << options[0];
    EXPECT_NE(e.lengths, defaults) << options[0];
  }
  // Asking for quality 8 explicitly gives the same record lengths as asking for nothing, so 8
  // matches the default here.
  EXPECT_EQ(encode(sample_wav(), {"--quality", "8"}).lengths, defaults);
  // Requests that the set-up leaves out: the VBR maximum without --quality, VAD under VBR.
  const Bytes vbr = encode_file(sample_wav(), {"--vbr"});
  EXPECT_EQ(encode_file(sample_wav(), {"--vbr-max-bitrate", "9000", "--vbr"}), vbr);
  EXPECT_EQ(encode_file(sample_wav(), {"--vad", "--vbr"}), vbr);
  // The counterpart of the check above: once --quality is given, the same maximum of 9000 does
  // change the stream.
  EXPECT_NE(encode_file(sample_wav(), {"--vbr-max-bitrate", "9000", "--vbr", "--quality", "8"}),
            encode_file(sample_wav(), {"--vbr", "--quality", "8"}));
  // Without --vbr the maximum has nothing to limit, and --comp 3 leaves the sizes alone too. Only
  // lengths are compared, since the contents of the records are not at issue.
  EXPECT_EQ(encode(sample_wav(), {"--vbr-max-bitrate", "20000", "--comp", "3"}).lengths, defaults);
}

// Standard error is compared as a whole, so the order of messages matters: the announcement, then
// warnings about option combinations, then the note on playing or on skeleton output. --quiet
// removes the announcement but keeps the warnings. The clash of --quality and --bitrate is
// reported only together with --vbr.
TEST(EncoderOptions, WarningsOfTheCodecSetUp) {
  const std::string announce = "Encoding 8000 Hz audio using narrowband mode (mono)\n";
  const std::string dtx = "Warning: --dtx is useless without --vad, --vbr or --abr\n";
  const std::string vad = "Warning: --vad is already implied by --vbr or --abr\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {{"--dtx"}, announce + dtx},
      {{"--dtx", "--abr", "9000"}, announce + WONT_PLAY},
      {{"--dtx", "--vad"}, announce + WONT_PLAY},
      {{"--vad", "--vbr"}, announce + vad + WONT_PLAY},
      {{"--vad", "--abr", "9000"}, announce + vad + WONT_PLAY},
      {{"--vbr", "--quality", "5", "--bitrate", "8000"},
       announce + "Warning: --bitrate option is overriding --quality\n" + WONT_PLAY},
      {{"--quality", "5", "--bitrate", "8000"}, announce + WONT_PLAY},
      {{"--skeleton"},
       announce + "Warning: Enabling skeleton output may cause some decoders to fail.\n"},
      {{"--skeleton", "--quiet", "--dtx"},
       dtx + "Warning: Enabling skeleton output may cause some decoders to fail.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.options));
    const EncodeRun e = encode(sample_wav(), c.options);
    EXPECT_EQ(e.result.status, 0);
    EXPECT_EQ(e.result.err, c.err);
  }
}

// Checks each "-V" display of a run with a varying rate: the current rate, then the mean of the
// rates shown so far truncated toward zero. `frames` displays are expected.
void check_average_displays(const std::string& err, std::size_t frames) {
  // An ASSERT in a helper leaves only the helper, not the test that called it, so the caller goes
  // on to its next set of options.
  ASSERT_NE(err.find('\r'), std::string::npos);
  // Such a stream does not play on the machine: the warning follows on a line of its own.
  const std::string warning = std::string("\n") + WONT_PLAY;
  // Guards the subtraction below: sizes are unsigned, and a text shorter than the warning would
  // wrap to a huge offset.
  ASSERT_GT(err.size(), warning.size());
  EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
  const std::string shown =
      err.substr(err.find('\r'), err.size() - warning.size() - err.find('\r'));
  long long sum = 0;
  std::size_t count = 0, rounds_up = 0;
  // Walks from one carriage return to the next. Each pass takes the text between them, and setting
  // at to next makes the following display start on its own carriage return.
  for (std::size_t at = 0; at < shown.size();) {
    ASSERT_EQ(shown[at], '\r') << "at byte " << at;
    // The last display has no carriage return after it, so find gives npos and min turns that into
    // the end of the text.
    const std::size_t next = std::min(shown.find('\r', at + 1), shown.size());
    const std::string display = shown.substr(at + 1, next - at - 1);
    int current = -1, average = -1, used = 0;
    // %n is not counted in the result, hence 2 and not 3. If the text after the second number does
    // not match, sscanf still returns 2 but used stays 0, which the next assertion catches. The
    // blanks before %n match a run of spaces of any length, so the exact padding is not checked
    // here.
    ASSERT_EQ(std::sscanf(display.c_str(), "Bitrate is use: %d bps  (average %d bps)   %n",
                          &current, &average, &used),
              2)
        << display;
    ASSERT_EQ(static_cast<std::size_t>(used), display.size()) << display;
    sum += current;
    ++count;
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    // The cast drops the fraction. Rates of 8000, 8001 and 8001 sum to 24002, a mean of 8000.67,
    // and the display must say 8000 where rounding would say 8001.
    EXPECT_EQ(average, static_cast<int>(mean)) << "display " << count;
    if (mean - static_cast<int>(mean) >= 0.5) ++rounds_up;
    at = next;
  }
  EXPECT_EQ(count, frames);
  // If no mean had a fraction of one half or more, truncating and rounding would agree throughout
  // and the check above would prove nothing about which one is used.
  EXPECT_GT(rounds_up, 0u) << "some mean rounds up, so truncation is seen";
}

TEST(EncoderOptions, VerboseShowsTheBitRatePerFrame) {
  // The count comes from a default run and is reused for the other modes below, which relies on
  // the rate options changing the size of records but not their number.
  const std::size_t frames = encode(sample_wav(), {}).lengths.size();

  // With --quiet the encoder still writes the carriage return for each frame, but no text after
  // it.
  EXPECT_EQ(encode(sample_wav(), {"-V", "--quiet"}).result.err, std::string(frames, '\r'));

  const std::string err = encode(sample_wav(), {"-V"}).result.err;
  const std::string announce = "Encoding 8000 Hz audio using narrowband mode (mono)\n";
  ASSERT_EQ(err.substr(0, announce.size()), announce);
  // Constant bit-rate: every frame shows the same display.
  const std::string one =
      err.substr(announce.size(), err.find('\r', announce.size() + 1) - announce.size());
  // 17 is the length of the prefix with its carriage return, and the 9 below covers " bps" and
  // five spaces of padding.
  ASSERT_EQ(one.substr(0, 17), "\rBitrate is use: ");
  ASSERT_EQ(one.substr(one.size() - 9), " bps     ");
  std::string all;
  for (std::size_t i = 0; i < frames; ++i) all += one;
  EXPECT_EQ(err.substr(announce.size()), all);

  // With a varying rate, every display shows the current rate and the truncated mean so far.
  for (const auto& options :
       std::vector<std::vector<std::string>>{{"--vbr"}, {"--abr", "9000"}, {"--vad"}}) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    args.push_back("-V");
    check_average_displays(encode(sample_wav(), args).result.err, frames);
  }
}

// The decoded level of `input` encoded with `options`, after the first second (the time the
// preprocessor takes to adapt).
double decoded_level(const std::string& input, const std::vector<std::string>& options) {
  TempDir dir;
  write_file(dir.path("in.spx"), encode_file(input, options));
  EXPECT_EQ(run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("out.raw")}).status, 0);
  // The raw output has no header, so 16000 bytes are 8000 samples of two bytes, one second at 8000
  // Hz.
  return rms(read_file(dir.path("out.raw")), 16000);
}

TEST(EncoderOptions, PreprocessorDoesWhatItsOptionSays) {
  TempDir dir;
  // The sample's speech at a twentieth of its level, and white noise.
  Bytes quiet, noise;
  // Integer division truncates toward zero, so samples from -19 to 19 become silence and 45
  // becomes 2.
  for (const int v : samples_of(sample_pcm())) quiet += le16(v / 20);
  // A fixed start value gives the same noise in each run, which the measured levels below depend
  // on. The arithmetic is unsigned because it is meant to wrap.
  unsigned state = 12345;
  // Four seconds at 8000 Hz, of which three are left after decoded_level skips the first.
  for (int i = 0; i < 8000 * 4; ++i) {
    state = state * 1103515245u + 12345u;
    // The remainder lies in 0 to 4000, so the samples lie between -2000 and 2000, centred on zero.
    noise += le16(static_cast<int>((state >> 16) % 4001) - 2000);
  }
  write_file(dir.path("quiet.raw"), quiet);
  write_file(dir.path("noise.raw"), noise);

  // Measured: quiet speech 154 plain, 1502 with AGC, 151 denoised; noise 1038 plain, 254 denoised.
  const double speech = decoded_level(dir.path("quiet.raw"), {});
  // The limits leave wide margins around the measured levels: 4 * 154 is 616 against 1502 with
  // AGC, and 1.5 * 154 is 231 against 151 denoised.
  EXPECT_GT(decoded_level(dir.path("quiet.raw"), {"--agc"}), 4 * speech)
      << "AGC raises quiet speech";
  EXPECT_LT(decoded_level(dir.path("quiet.raw"), {"--denoise"}), 1.5 * speech)
      << "denoising does not";
  const double hiss = decoded_level(dir.path("noise.raw"), {});
  // Half of 1038 is 519, against a measured 254.
  EXPECT_LT(decoded_level(dir.path("noise.raw"), {"--denoise"}), 0.5 * hiss)
      << "denoising lowers noise";
  EXPECT_GT(decoded_level(dir.path("noise.raw"), {"--agc"}), 0.9 * hiss) << "AGC does not";
}

// Writes the same speech in several raw layouts and encodes each with the option that describes
// it. Where the layout keeps all the information, the stream must equal the one from the plain
// little-endian file byte for byte.
TEST(EncoderOptions, RawFormatOptionsDescribeTheInput) {
  TempDir dir;
  const Bytes pcm = sample_pcm();
  Bytes swapped = pcm, eight, stereo;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    std::swap(swapped[i], swapped[i + 1]);
    // Keeps the high byte of the little-endian sample and flips its top bit, which turns signed
    // values into unsigned ones centred on 0x80: 0x00 becomes 0x80, and 0xFF, which is -1, becomes
    // 0x7F.
    eight += static_cast<char>(static_cast<unsigned char>(pcm[i + 1]) ^ 0x80);
    // Writes each sample twice, as left and right, so the file has twice the bytes but the same
    // duration.
    stereo += pcm.substr(i, 2) + pcm.substr(i, 2);
  }
  write_file(dir.path("le.raw"), pcm);
  write_file(dir.path("be.raw"), swapped);
  write_file(dir.path("eight.raw"), eight);
  write_file(dir.path("stereo.raw"), stereo);
  const Bytes reference = encode_file(dir.path("le.raw"));
  EXPECT_EQ(encode_file(dir.path("be.raw"), {"--be"}), reference);
  // The later of two contradicting options wins, so --le undoes --be.
  EXPECT_EQ(encode_file(dir.path("le.raw"), {"--be", "--le"}), reference);
  EXPECT_NE(encode_file(dir.path("eight.raw"), {"--8bit"}), reference);  // the low bytes are gone
  // The same number of records shows that each byte was taken as one sample; pairing bytes into
  // 16-bit samples would halve the audio.
  EXPECT_EQ(record_lengths(encode_file(dir.path("eight.raw"), {"--8bit"})).size(),
            record_lengths(reference).size());
  const EncodeRun st = encode(dir.path("stereo.raw"), {"--stereo"});
  EXPECT_EQ(st.result.err,
            "Encoding 8000 Hz audio using narrowband mode (stereo)\n" + std::string(WONT_PLAY));
  // Two channels share a frame, so doubling the bytes must not add records.
  EXPECT_EQ(st.lengths.size(), record_lengths(reference).size());
}

// Decoder options, end to end --------------------------------------------------------------

struct Decoded {
  RunResult result;
  // The whole output file, which includes the 44-byte header when the name ends in .wav.
  Bytes pcm;
};

// GoogleTest builds a new fixture for each test, so each starts with its own directory and a
// freshly encoded in.spx. records_ is the base for the output sizes the tests expect.
class DecoderOptions : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.path("in.spx"), encode_file(sample_wav()));
    records_ = record_lengths(read_file(dir_.path("in.spx"))).size();
  }
  // Appends the two paths after the options and reads the output back at once, so a later call can
  // overwrite the same file without touching earlier results.
  Decoded decode(std::vector<std::string> options, const std::string& out = "out.raw") {
    options.push_back(dir_.path("in.spx"));
    options.push_back(dir_.path(out));
    Decoded d{run(voxunpack(), options), {}};
    d.pcm = read_file(dir_.path(out));
    return d;
  }
  TempDir dir_;
  std::size_t records_ = 0;
};

const char* const DECODING_NB = "Decoding 8000 Hz audio using narrowband mode (mono)\n";

TEST_F(DecoderOptions, PacketLoss) {
  const Decoded all = decode({"--packet-loss", "100"});
  EXPECT_EQ(all.result.status, 0);
  // Each draw loses its record, including the draw made before the read that finds the end, hence
  // records_ + 1. Each loss yields two frames of 160 samples of two bytes, 640 bytes; ten records
  // would give 11 * 640 = 7040.
  EXPECT_EQ(all.pcm.size(), (records_ + 1) * 2 * 160 * 2);

  const Decoded some = decode({"--packet-loss", "10"});
  EXPECT_EQ(decode({"--packet-loss", "10"}).pcm, some.pcm) << "the same records are lost every run";
  const Bytes none = decode({}).pcm;
  // Replay the decoder's draws: the generator is never seeded (a seed of 1), one draw before
  // each read, the last read finding the end. A lost record conceals two frames, a record one.
  std::srand(1);
  std::size_t expected = 0, lost = 0;
  for (std::size_t i = 0; i <= records_; ++i) {
    // Adding 1.0 makes the sum a double, since RAND_MAX + 1 can overflow an int, and keeps the
    // result below 100. This must stay the same formula as the decoder's, or the replay drifts
    // from the real losses.
    const bool drop = std::rand() * 100.0 / (RAND_MAX + 1.0) < 10;
    lost += drop;
    // A kept record adds 320 bytes, a lost one 640, and a last draw that is kept adds nothing as
    // there is no record left. With three records and only the second draw lost, that is 320 + 640
    // + 320 + 0 = 1280.
    expected += drop ? 2 * 320 : (i < records_ ? 320 : 0);
  }
  EXPECT_EQ(some.pcm.size(), expected) << lost << " of " << records_ + 1 << " draws lost";
  // Makes sure the run really lost something; otherwise the size check would pass without any
  // concealment.
  EXPECT_GT(lost, 0u);

  // Zero, a negative number and text that is no number must all behave as if the option were
  // absent.
  for (const char* off : {"0", "-5", "abc"})
    EXPECT_EQ(decode({"--packet-loss", off}).pcm, none) << off;
}

TEST_F(DecoderOptions, StereoWritesPairsAndATwoChannelHeader) {
  const Decoded d = decode({"--stereo"}, "out.wav");
  EXPECT_EQ(d.result.err, "Decoding 8000 Hz audio using narrowband mode (stereo)\n");
  // 640 bytes per record are 160 pairs of two 2-byte samples. This is an ASSERT because the header
  // offsets below need a file of at least this shape.
  ASSERT_EQ(d.pcm.size(), 44 + records_ * 640);
  // In a WAV header, byte 22 starts the channel count and byte 28 the bytes per second: 8000 * 2
  // channels * 2 bytes = 32000.
  EXPECT_EQ(d.pcm[22], 2);
  EXPECT_EQ(u32_at(d.pcm, 28), 32000u);
  for (std::size_t i = 44; i < d.pcm.size(); i += 4) {
    ASSERT_EQ(d.pcm.substr(i, 2), d.pcm.substr(i + 2, 2)) << "no stereo data: left equals right";
  }
  EXPECT_EQ(decode({"--stereo", "--mono"}).pcm, decode({}).pcm);
}

TEST_F(DecoderOptions, RateChangesNothingAndEnhancementChangesTheSamples) {
  const Decoded plain = decode({}, "out.wav");
  // Written as .wav so that the comparison covers the rate in the header as well as the samples.
  const Decoded rate = decode({"--rate", "16000"}, "out.wav");
  EXPECT_EQ(rate.result.err, DECODING_NB);
  EXPECT_EQ(rate.pcm, plain.pcm);
  EXPECT_NE(decode({"--no-enh"}).pcm, decode({}).pcm);
  EXPECT_EQ(decode({"--no-enh", "--enh"}).pcm, decode({}).pcm);
  // The deprecated spelling must print its notice before the announcement and then act exactly
  // like --no-enh.
  const Decoded no_pf = decode({"--no-pf"});
  EXPECT_EQ(no_pf.result.err,
            std::string("--no-pf is deprecated, use --no-enh instead\n") + DECODING_NB);
  EXPECT_EQ(no_pf.pcm, decode({"--no-enh"}).pcm);
}

TEST_F(DecoderOptions, QuietAndVerbose) {
  EXPECT_EQ(decode({"--quiet"}).result.err, "");
  // Unlike the encoder, the decoder keeps the full display when -V is combined with --quiet; only
  // the announcement goes away.
  const std::string verbose = decode({"-V", "--quiet"}).result.err;
  ASSERT_EQ(verbose.substr(0, 17), "\rBitrate is use: ");
  // The search starts at 1 to step over the carriage return that opens the first display.
  const std::string one = verbose.substr(0, verbose.find('\r', 1));
  EXPECT_EQ(one.substr(one.size() - 9), " bps     ");
  std::string all;
  for (std::size_t i = 0; i < records_; ++i) all += one;
  EXPECT_EQ(verbose, all);
  EXPECT_EQ(decode({"-V"}).result.err, DECODING_NB + all);
}

// Whether every bit-rate display in `err` is followed by the next display, a newline or the end:
// nothing is glued to it.
void expect_displays_end_their_line(const std::string& err) {
  // The average part is optional, so both fixed and varying rates match. The trailing " *" takes
  // in the padding, so the character after the match is the first one that is not part of the
  // display.
  const std::regex display("Bitrate is use: [0-9]+ bps(  \\(average [0-9]+ bps\\))? *");
  std::size_t displays = 0;
  for (auto m = std::sregex_iterator(err.begin(), err.end(), display); m != std::sregex_iterator();
       ++m) {
    ++displays;
    const std::size_t after = static_cast<std::size_t>(m->position() + m->length());
    EXPECT_TRUE(after == err.size() || err[after] == '\r' || err[after] == '\n')
        << "glued: " << err.substr(after, 60);
  }
  // Without a single match the loop would check nothing and pass.
  EXPECT_GT(displays, 0u);
}

TEST(Verbose, WhatFollowsADisplayStartsOnALineOfItsOwn) {
  TempDir dir;
  write_file(dir.path("a.spx"), encode_file(sample_wav()));
  write_file(dir.path("b.spx"), encode_file(sample_wav()));
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string last_line;  // what the run ends with, on a line of its own
  } cases[] = {
      {voxpack(), {"-V", "--tam", sample_wav(), dir.path("t.spx")}, "Speech level: "},
      {voxpack(), {"-V", "--vbr", sample_wav(), dir.path("v.spx")}, "Warning: this stream"},
      {voxunpack(),
       {"-V", "--output-dir", dir.path("out"), dir.path("a.spx"), dir.path("b.spx")},
       "voxunpack-hl: 2 converted"},
  };
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const RunResult r = run(c.program, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_displays_end_their_line(r.err);
    // Starting at size() - 2 skips the newline that ends the text, so this finds the one before
    // the last line. In "a\nbc\n" the search starts at index 3 and stops at 1, and the line begins
    // at 2. With no earlier newline, npos + 1 wraps to 0, the start of the text.
    const std::size_t line = r.err.rfind('\n', r.err.size() - 2);
    // The comparison adds one when the line opens with a carriage return, and covers only the
    // beginning of the line, as the rest varies with the run.
    EXPECT_EQ(r.err.compare(line + 1 + (r.err[line + 1] == '\r'), c.last_line.size(), c.last_line),
              0)
        << r.err.substr(line + 1);
  }
  // In a batch the next message's first line starts a line of its own.
  const RunResult batch = run(voxunpack(), {"-V", "--force", "--output-dir", dir.path("out"),
                                            dir.path("a.spx"), dir.path("b.spx")});
  EXPECT_NE(batch.err.find("bps     \n" + dir.path("b.spx") + ": Decoding"), std::string::npos);
}

TEST(CommandLines, HelpThatCannotBeWrittenSaysSo) {
  TempDir dir;
  // Writes to /dev/full fail with ENOSPC on Linux, which provides a full disk without filling one.
  ASSERT_EQ(symlink("/dev/full", dir.path("full").c_str()), 0);
  RunOptions full;
  full.stdout_path = dir.path("full");
  for (const std::string& program : {voxpack(), voxunpack()}) {
    for (const char* option : {"--help", "--version"}) {
      const RunResult r = run(program, {option}, full);
      // The same options return 0 when the text gets through, so a lost text must change the
      // status as well as print an error.
      EXPECT_EQ(r.status, 1) << option;
      EXPECT_EQ(r.err, "Error: cannot write standard output: No space left on device\n");
    }
  }
}

}  // namespace
