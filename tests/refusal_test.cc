// SPDX-License-Identifier: BSD-3-Clause
// What each program refuses before it writes anything: inputs that are no voice record stream
// and outputs named for other formats (decoder), compressed and foreign audio (encoder).
#include <gtest/gtest.h>
#include <unistd.h>

#include "program_support.h"

using namespace std::string_literals;

namespace {

const std::string DECODING = "Decoding 8000 Hz audio using narrowband mode (mono)\n";
const std::string ANNOUNCE = "Encoding 8000 Hz audio using narrowband mode (mono)\n";

// The raw audio a plain run writes of `spx` in `dir`.
Bytes decode_raw(const TempDir& dir, const std::string& spx) {
  EXPECT_EQ(run(voxunpack(), {"--quiet", dir.path(spx), dir.path(spx + ".raw")}).status, 0);
  return read_file(dir.path(spx + ".raw"));
}

TEST(DecoderRefusals, InputsThatAreNoStreamAndOutputsOfOtherFormats) {
  TempDir dir;
  const Bytes stream = read_file(golden_dir() + "/default.spx");
  struct Input {
    Bytes start;
    std::string kind;
  };
  const Input inputs[] = {
      {"RIFF" + le32(36) + "WAVEfmt ", "a WAV file"},
      {"OggS\x00\x02", "an Ogg file"},
      {"fLaC\x00\x00\x00\x22", "a FLAC file"},
      {"ID3\x04\x00", "an MP3 file"},
      {"<!DOCTYPE html><html><body>Not found</body></html>", "a web page or XML document"},
      {"  \r\n\t<?xml version=\"1.0\"?>", "a web page or XML document"},
      {"\xEF\xBB\xBF<html>", "a web page or XML document"},
      {"\n\n\n\n\n\n\n<html>", "a web page or XML document"},
      {"</p>", "a web page or XML document"},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(hex(c.start, 16));
    write_file(dir.path("in.spx"), c.start + stream);
    RunResult r = run(voxunpack(), {dir.path("in.spx"), dir.path("out.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: " + dir.path("in.spx") + " is " + c.kind + ", not a voice record stream\n");
    EXPECT_EQ(access(dir.path("out.wav").c_str(), F_OK), -1) << "no output is created";
    RunOptions piped;
    piped.stdin_path = dir.path("in.spx");
    r = run(voxunpack(), {"-", "-"}, piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: standard input is " + c.kind + ", not a voice record stream\n");
  }

  // Anything else is decoded as it always was: the bytes looked at are not lost.
  write_file(dir.path("clean.spx"), stream);
  const Bytes clean = decode_raw(dir, "clean.spx");
  // A '<' that binary junk follows is damage in front of real records, not markup.
  for (const Bytes& start : {Bytes("RIF"), Bytes("ID"), Bytes(" x<"), Bytes("\x26"), Bytes("    "),
                             Bytes("  \x26"), Bytes("Ogg"), Bytes("<"), Bytes("<\x01\x9C<")}) {
    SCOPED_TRACE(hex(start));
    write_file(dir.path("odd.spx"), start + stream);
    write_file(dir.path("alone.spx"), start);
    const RunResult r = run(voxunpack(), {dir.path("odd.spx"), dir.path("odd.raw")});
    EXPECT_EQ(r.status, 0);
    // Alone, a start of text with no record in it is a text file.
    const bool text = start.find_first_not_of(" ") != Bytes::npos &&
                      start.find_first_of("\x26\x01") == Bytes::npos;
    const RunResult alone =
        run(voxunpack(), {"--quiet", dir.path("alone.spx"), dir.path("alone.raw")});
    EXPECT_EQ(alone.status, text ? 1 : 0);
    EXPECT_EQ(
        alone.err,
        text ? "Error: " + dir.path("alone.spx") + " is text, not a voice record stream\n" : "");
    if (start.find('\x26') == Bytes::npos) {
      EXPECT_TRUE(read_file(dir.path("odd.raw")) == clean);
      EXPECT_EQ(r.err, DECODING);
    }
  }
  // Text by its bytes: a UTF-8 sequence may be cut only where more input follows, and only by
  // a byte that starts one.
  const struct {
    Bytes bytes;
    bool text;
  } lone[] = {
      {"hello\n", true},
      {"abc\xC3\xA9 and more\n", true},
      {"caf\xC3\xA9", true},
      {"<\xFF\xFE", false},
      {"ab\xC3", false},
      {"abc\xE2\x82", false},
      {"a\xF5\x80\x80 more", false},
      {"abc\xF8", false},
  };
  for (const auto& c : lone) {
    SCOPED_TRACE(hex(c.bytes));
    write_file(dir.path("lone.spx"), c.bytes);
    const RunResult r = run(voxunpack(), {"--quiet", dir.path("lone.spx"), dir.path("lone.raw")});
    EXPECT_EQ(r.status, c.text ? 1 : 0);
    EXPECT_EQ(
        r.err,
        c.text ? "Error: " + dir.path("lone.spx") + " is text, not a voice record stream\n" : "");
  }

  // Inputs shorter than the bytes looked at end where they always ended: the same draws.
  write_file(dir.path("short.spx"), Bytes("\x26\x01\x02", 3));
  EXPECT_EQ(run(voxunpack(), {"--packet-loss", "100", dir.path("short.spx"), dir.path("short.raw")})
                .status,
            0);
  EXPECT_EQ(read_file(dir.path("short.raw")).size(), 2u * 320) << "one draw, two concealed frames";
  write_file(dir.path("empty.spx"), "");
  EXPECT_EQ(run(voxunpack(), {"--packet-loss", "100", dir.path("empty.spx"), dir.path("empty.raw")})
                .status,
            0);
  EXPECT_EQ(read_file(dir.path("empty.raw")).size(), 2u * 320) << "an empty input still draws once";

  for (const char* name :
       {"x.m4a", "x.AAC", "x.aif", "x.aiff", "x.au", "x.caf", "x.w64", "x.spx"}) {
    SCOPED_TRACE(name);
    const RunResult r = run(voxunpack(), {dir.path("clean.spx"), dir.path(name)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              DECODING +
                  "Error: voxunpack-hl writes WAV, FLAC, Opus, Ogg Vorbis, MP3 or raw PCM, not " +
                  dir.path(name) + "; pipe it, for example: voxunpack-hl --wav " +
                  dir.path("clean.spx") + " - | ffmpeg -i - " + dir.path(name) + "\n");
    EXPECT_EQ(access(dir.path(name).c_str(), F_OK), -1) << "not created";
  }
}

TEST(ForeignAudio, IsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const Bytes tail = tone(400);
  struct Case {
    const char* kind;
    Bytes start;
  };
  const Case cases[] = {
      {"MP3", Bytes("ID3\x03\x00\x00", 6)},
      {"MP3", Bytes("ID3\x04\x00\x00", 6)},
      {"Ogg", "OggS"},
      {"FLAC", "fLaC"},
      {"MP4", Bytes("\x00\x00\x00\x20"
                    "ftypM4A ",
                    12)},
      {"AIFF", "FORM" + le32(1000) + "AIFF"},
      {"AIFF", "FORM" + le32(1000) + "AIFC"},
      {"CAF", "caff"},
      {"RF64", "RF64" + le32(0xFFFFFFFF) + "WAVE"},
      {"Wave64", Bytes("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb", 12)},
  };
  // Without --tam each kind is named and --tam offered; with it, these are no real files of
  // their kind, which libsndfile says. MP4 is read by neither: a recipe that works.
  auto refusal = [](const std::string& name, const std::string& kind, bool tam) {
    if (kind == "MP4") {
      return "Error: " + name +
             " is MP4 (M4A, AAC) audio, which voxpack-hl cannot read; decode it to WAV on a pipe "
             "first: ffmpeg -i " +
             (name == "standard input" ? "INPUT" : name) +
             " -f wav - | voxpack-hl --tam - OUTPUT\n";
    }
    if (tam && kind == "RF64") {  // no real chunk follows its preamble
      return "Error: " + name + " is a damaged WAV file: a chunk runs past its end\n";
    }
    if (tam) return "Error: " + name + " is no audio file that voxpack-hl can read (";
    return "Error: " + name + " is " + kind +
           " audio, not WAV or raw PCM; --tam converts it (see man voxpack-hl)\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.start, 12));
    write_file(dir.path("in.audio"), c.start + tail);
    for (const bool tam : {false, true}) {
      std::vector<std::string> args = {dir.path("in.audio"), dir.path("out.spx")};
      if (tam) args.insert(args.begin(), "--tam");
      const RunResult r = run(voxpack(), args);
      EXPECT_EQ(r.status, 1);
      const std::string expected = refusal(dir.path("in.audio"), c.kind, tam);
      EXPECT_EQ(r.err.substr(0, expected.size()), expected);
      EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1) << "no output is created";
    }
    RunOptions piped;
    piped.stdin_path = dir.path("in.audio");
    const RunResult r = run(voxpack(), {"-", "-"}, piped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal("standard input", c.kind, false));
  }

  // Near misses and short inputs stay raw audio.
  for (const Bytes& start :
       {Bytes("ID3"), Bytes("ID3\x01", 4), Bytes("OggX"), Bytes("FORMxxxxWAVE"), Bytes("fLa"),
        Bytes("\x00\x00\x00\x20"
              "fty",
              7)}) {
    SCOPED_TRACE(hex(start));
    write_file(dir.path("raw.audio"), start);
    const RunResult r = run(voxpack(), {dir.path("raw.audio"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, ANNOUNCE);
  }
}

}  // namespace
