// SPDX-License-Identifier: BSD-3-Clause
// What the programs do with broken, hostile or mistaken input: each case ends in time with its
// status and message, and leaves every input file exactly as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "program_support.h"

namespace {

using namespace std::string_literals;

// The lines the two programs write to standard error. The tests compare the whole text, so each
// constant keeps its newline and can be joined to others as a case needs.
const std::string ANNOUNCE_NB = "Encoding 8000 Hz audio using narrowband mode (mono)\n";
const std::string DECODING_NB = "Decoding 8000 Hz audio using narrowband mode (mono)\n";
const std::string NO_FMT = "Corrupted WAVE file: no \"fmt \"\n";
const std::string NO_DATA = "Corrupted WAVE file: no \"data\"\n";
const std::string NOT_PCM = "Only PCM encoding is supported\n";
const std::string CHANNELS = "Only mono and (intensity) stereo supported\n";
const std::string RATE =
    "Only 8 kHz (narrowband) and 16 kHz (wideband) supported (plus 11.025 kHz and 22.05 kHz, but "
    "your mileage may vary)\n";
const std::string WIDTH = "Only 8/16-bit linear supported\n";

// Runs `program` on `input` (written to a file) and checks the status, stderr, time bound and
// that the input is untouched. Returns the result for further checks.
RunResult run_on(const std::string& program, const Bytes& input, std::vector<std::string> options,
                 int status, const std::string& err, const std::string& label) {
  TempDir dir;
  const std::string in = dir.path("input");
  write_file(in, input);
  options.push_back(in);
  options.push_back(dir.path("out.raw"));
  RunOptions bound;
  bound.timeout_seconds = 20;
  const RunResult r = run(program, options, bound);
  // EXPECT_ checks, since gtest's ASSERT_ forms return no value and cannot be used in a function
  // that returns a RunResult.
  EXPECT_FALSE(r.timed_out) << label;
  EXPECT_EQ(r.status, status) << label;
  if (err != "*") {
    std::string expected = err;  // "{in}" stands for the input's path
    // Each search starts again at the front, so the loop ends only because the path put in holds
    // no "{in}" itself.
    for (std::size_t at; (at = expected.find("{in}")) != std::string::npos;)
      expected.replace(at, 4, in);
    EXPECT_EQ(r.err, expected) << label;
  }
  EXPECT_EQ(read_file(in), input) << label << ": the input was changed";
  return r;
}

// What the header reader says of the standard 44-byte header cut after `length` bytes.
std::string cut_header_outcome(std::size_t length, int& status) {
  status = 1;
  if (length < 4) {
    status = 0;  // too short to say "RIFF": raw audio
    return ANNOUNCE_NB;
  }
  if (length < 16) return NO_FMT;
  // A field cut in its middle counts as 0 too. The tag is bytes 20 and 21: cut at 21, its low byte
  // 1 (PCM) is there, and the file is still refused as not PCM.
  if (length < 22) return NOT_PCM;   // the format tag reads as 0
  if (length < 24) return CHANNELS;  // the channel count reads as 0
  if (length < 28) return RATE;      // the rate reads as 0
  // Cut at 28, the file lacks its byte rate and block align as well, yet the width is what gets
  // reported: it is judged before the two mismatch checks.
  if (length < 36) return WIDTH;     // the sample width reads as 0
  if (length < 40) return NO_DATA;
  status = 0;  // a cut-short data length is an empty data chunk
  return ANNOUNCE_NB;
}

TEST(BadInput, WavCutAtEveryLength) {
  const Bytes wav = read_file(sample_wav());
  // Going on to 60 passes the end of the 44-byte header, so the last 16 steps cut among the
  // samples, at odd lengths as well.
  for (std::size_t length = 0; length <= 60; ++length) {
    int status = 0;
    const std::string err = cut_header_outcome(length, status);
    run_on(voxpack(), wav.substr(0, length), {}, status, err, "cut at " + std::to_string(length));
  }
  // Longer cuts still have to encode with status 0. 1001 leaves 957 bytes of samples, an odd
  // number, so the file ends in half a 16-bit sample.
  for (std::size_t length : {std::size_t{1001}, wav.size() / 2, wav.size() - 1}) {
    run_on(voxpack(), wav.substr(0, length), {}, 0, ANNOUNCE_NB,
           "cut at " + std::to_string(length));
  }
}

TEST(BadInput, RejectedWavHeaders) {
  const Bytes pcm = tone(800);
  auto riff = [](const Bytes& chunks) { return "RIFF" + le32(0) + "WAVE" + chunks; };
  const Bytes fmt_ok = chunk("fmt ", fmt_content(1, 1, 8000, 16));
  Bytes bad_rate = fmt_content(1, 1, 8000, 16);
  bad_rate.replace(8, 4, le32(1234));
  Bytes bad_align = fmt_content(1, 1, 8000, 16);
  bad_align.replace(12, 2, le16(4));
  struct Case {
    const char* name;
    Bytes file;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"format tag 3", riff(chunk("fmt ", fmt_content(3, 1, 8000, 32)) + chunk("data", pcm)), 1,
       NOT_PCM + "Note: {in} is 32-bit float WAV; --tam converts it\n"},
      {"format tag 0x55", riff(chunk("fmt ", fmt_content(0x55, 1, 8000, 16)) + chunk("data", pcm)),
       1, NOT_PCM},
      {"3 channels", riff(chunk("fmt ", fmt_content(1, 3, 8000, 16)) + chunk("data", pcm)), 1,
       CHANNELS + "Note: {in} is 3-channel 16-bit PCM WAV; --tam converts it\n"},
      {"negative channels",
       riff(chunk("fmt ", fmt_content(1, 0xFFFF, 8000, 16)) + chunk("data", pcm)), 1, CHANNELS},
      {"9000 Hz", riff(chunk("fmt ", fmt_content(1, 1, 9000, 16)) + chunk("data", pcm)), 1, RATE},
      {"huge rate", riff(chunk("fmt ", fmt_content(1, 1, 0xFFFFFFFF, 16)) + chunk("data", pcm)), 1,
       RATE},
      {"32 bits", riff(chunk("fmt ", fmt_content(1, 1, 8000, 32)) + chunk("data", pcm)), 1,
       WIDTH + "Note: {in} is 32-bit PCM WAV; --tam converts it\n"},
      {"byte rate", riff(chunk("fmt ", bad_rate) + chunk("data", pcm)), 1,
       "Corrupted header: ByteRate mismatch\n"},
      {"block align", riff(chunk("fmt ", bad_align) + chunk("data", pcm)), 1,
       "Corrupted header: BlockAlign mismatch\n"},
      {"no data chunk", riff(fmt_ok + chunk("LIST", pcm)), 1, NO_DATA},
      {"huge chunk before fmt", riff("JUNK" + le32(0x7FFFFFFF) + fmt_ok + chunk("data", pcm)), 1,
       NO_FMT},
      {"huge fmt length",
       riff("fmt " + le32(0x7FFFFFFF) + fmt_content(1, 1, 8000, 16) + chunk("data", pcm)), 1,
       NO_DATA},
      {"negative chunk length", riff("JUNK" + le32(0x80000000) + fmt_ok + chunk("data", pcm)), 0,
       ANNOUNCE_NB},
      {"data length 0x80000000", riff(fmt_ok + "data" + le32(0x80000000) + pcm), 0, ANNOUNCE_NB},
      {"data length 0", riff(fmt_ok + "data" + le32(0) + pcm), 0, ANNOUNCE_NB},
      {"form type not WAVE", "RIFF" + le32(0) + "AVI " + fmt_ok + chunk("data", pcm), 0,
       ANNOUNCE_NB},
  };
  for (const auto& c : cases) run_on(voxpack(), c.file, {}, c.status, c.err, c.name);

  // A data length past the end of the input reads what is there, and all of it.
  const Bytes exact = wav_file(1, 8000, 16, pcm);
  Bytes overstated = exact;
  overstated.replace(40, 4, le32(0x80000000));
  TempDir dir;
  write_file(dir.path("a.wav"), exact);
  write_file(dir.path("b.wav"), overstated);
  EXPECT_EQ(encode_file(dir.path("b.wav")), encode_file(dir.path("a.wav")));
}

TEST(BadInput, DecoderInputs) {
  // The C++ standard fixes the output of mt19937 for a given seed, so the noise is the same in
  // each run.
  std::mt19937 random(12345);
  Bytes noise;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>(random() & 0xFF);
  const Bytes stream = encode_file(sample_wav());
  // A record whose payload names no valid codec sub-mode makes the codec report corruption.
  const Bytes bad_mode = "\x26\x50"s + Bytes(37, '\0');
  // The codec library's own words, then the decoder's.
  const std::string CODEC_CORRUPT =
      "notification: Invalid mode encountered. The stream is corrupted.\n";
  const std::string DECODING_ERROR = "Decoding error: corrupted stream?\n";
  struct Case {
    const char* name;
    Bytes input;
    std::string err;
  };
  // A record is 39 bytes: the sync byte 0x26 (38), then 38 bytes of payload. 39 * 5 + 10 keeps
  // five whole records and 10 bytes of a sixth, which is reported, while a sync byte on its own is
  // not. Two bad records give their pair of messages twice, so decoding goes on after the first.
  const Case cases[] = {
      {"empty", "", DECODING_NB},
      {"random bytes", noise, "*"},
      {"only bytes of 38", Bytes(39 * 50, '\x26'), "*"},
      {"garbage payload", bad_mode + bad_mode,
       DECODING_NB + CODEC_CORRUPT + DECODING_ERROR + CODEC_CORRUPT + DECODING_ERROR},
      {"cut-short last record", stream.substr(0, 39 * 5 + 10),
       DECODING_NB + "Decoding overflow: corrupted stream?\n"},
      {"a lone sync byte", "\x26", DECODING_NB},
      {"a valid stream in noise", noise.substr(0, 500) + stream + noise.substr(500, 500), "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* out : {"out.raw", "out.wav"}) {
      TempDir dir;
      write_file(dir.path("in.spx"), c.input);
      RunOptions bound;
      bound.timeout_seconds = 20;
      const RunResult r = run(voxunpack(), {dir.path("in.spx"), dir.path(out)}, bound);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0);
      if (c.err != "*") {
        EXPECT_EQ(r.err, c.err);
      }
      EXPECT_EQ(read_file(dir.path("in.spx")), c.input);
      const Bytes pcm = read_file(dir.path(out));
      const std::size_t header = std::string(out) == "out.wav" ? 44 : 0;
      EXPECT_GE(pcm.size(), header);
      // Without this a file that is too short would wrap the unsigned subtraction below and be
      // read past its end at offset 40.
      if (pcm.size() < header) continue;
      EXPECT_EQ((pcm.size() - header) % 320, 0u) << "whole frames only";
      if (header != 0) {
        EXPECT_EQ(u32_at(pcm, 40), pcm.size() - 44);
      }
    }
  }
}

// Under -V a codec notice starts on a line of its own after the bit-rate display, with no
// empty line after it, in either program.
TEST(BadInput, ACodecNoticeUnderVerboseStartsOnItsOwnLine) {
  TempDir dir;
  const Bytes good = read_file(golden_dir() + "/default.spx");
  write_file(dir.path("x.spx"),
             good.substr(0, 117) + "\x26" + Bytes(38, '\xff') + good.substr(0, 117));
  const RunResult r = run(voxunpack(), {"-V", dir.path("x.spx"), dir.path("x.wav")});
  ASSERT_EQ(r.status, 0);
  const std::string display = "\rBitrate is use: 15000 bps     ";
  std::string three;
  for (int i = 0; i < 3; ++i) three += display;
  EXPECT_EQ(r.err, DECODING_NB + three +
                       "\nnotification: More than two wideband layers found. The stream is "
                       "corrupted.\nDecoding error: corrupted stream?\n" +
                       three);
}

TEST(BadInput, InputPathsThatCannotBeRead) {
  TempDir dir;
  const std::string missing = dir.path("missing.spx");
  const std::string nested = dir.path("no/such/dir/in.spx");
  struct Case {
    std::string program;
    std::string input;
    std::string err;
  };
  // On Linux a folder can be opened for reading and only the read fails, so voxunpack has
  // announced its decoding by then, while voxpack has said nothing yet. A missing file fails at
  // the open, before any announcement.
  const Case cases[] = {
      {voxpack(), missing, missing + ": No such file or directory\n"},
      {voxpack(), nested, nested + ": No such file or directory\n"},
      {voxpack(), dir.root(), "Error: cannot read " + dir.root() + ": Is a directory\n"},
      {voxunpack(), missing, missing + ": No such file or directory\n"},
      {voxunpack(), nested, nested + ": No such file or directory\n"},
      {voxunpack(), dir.root(),
       DECODING_NB + "Error: cannot read " + dir.root() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RunOptions bound;
    bound.timeout_seconds = 20;
    const RunResult r = run(c.program, {c.input, dir.path("out.raw")}, bound);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(BadInput, RawInputOfOddLengthsEncodes) {
  // Raw input is any bytes at all: every length ends cleanly, trailing half samples dropped.
  for (std::size_t length : {1u, 2u, 3u, 11u, 12u, 13u, 319u, 320u, 321u}) {
    // --quiet drops the announcement, so standard error has to be empty. The lengths include both
    // sides of 12, the size of a RIFF/WAVE opening, and of 320, the bytes of one frame.
    run_on(voxpack(), tone(200).substr(0, length), {"--quiet"}, 0, "",
           "raw " + std::to_string(length));
  }
  for (std::size_t length : {1u, 3u, 5u}) {
    run_on(voxpack(), tone(200).substr(0, length), {"--quiet", "--stereo", "-u"}, 0, WONT_PLAY,
           "stereo raw " + std::to_string(length));
  }
}

}  // namespace
