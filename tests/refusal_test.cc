// SPDX-License-Identifier: BSD-3-Clause
// What each program refuses before it writes anything: inputs that are no voice record stream
// and outputs named for other formats (decoder), compressed and foreign audio (encoder).
#include <gtest/gtest.h>
#include <sys/stat.h>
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
      // White space of any length before the tag, past what the first look holds.
      {Bytes(11, ' ') + "<html><head>", "a web page or XML document"},
      {Bytes(12, ' ') + "<html><head>", "a web page or XML document"},
      {Bytes(100, ' ') + "<html>", "a web page or XML document"},
      {Bytes(5000, '\n') + "<?xml version=\"1.0\"?>", "a web page or XML document"},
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
    // Refused before any work: no "Decoding" line first.
    EXPECT_EQ(r.err,
              std::string() +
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
  auto refusal = [&dir](const std::string& name, const std::string& kind, bool tam) {
    if (kind == "MP4") {
      const bool piped = name == "standard input";
      return "Error: " + name +
             " is MP4 (M4A, AAC) audio, which voxpack-hl cannot read; decode it to WAV on a pipe "
             "first: ffmpeg -loglevel error -i " +
             (piped ? "INPUT" : name) + " -f wav - | voxpack-hl --tam - " +
             (piped ? "-" : dir.path("out.spx")) + "\n";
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

namespace {

// An AC-3 frame header at 48 kHz, 192 kbit/s (768 bytes a frame), then the rest of the frame.
Bytes ac3_frames(int frames, int bsid) {
  Bytes frame("\x0b\x77\x00\x00\x14", 5);
  frame += static_cast<char>(bsid << 3);
  if (bsid > 10) {  // E-AC-3: the frame's size in words, less one
    frame[2] = static_cast<char>((383 >> 8) & 7);
    frame[3] = static_cast<char>(383 & 0xFF);
  }
  frame += Bytes(768 - frame.size(), '\x11');
  Bytes all;
  for (int i = 0; i < frames; ++i) all += frame;
  return all;
}

TEST(ForeignAudio, KindsNothingHereReadsAreRefusedNotTakenForNoise) {
  TempDir dir;
  const Bytes tail(4000, '\x21');
  const struct {
    std::string name;
    Bytes start;
    std::string said;  // after "Error: NAME is "
  } kinds[] = {
      {"webm", Bytes("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm", 16), "WebM audio"},
      {"mka", Bytes("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x88matroska", 20),
       "Matroska (MKA) audio"},
      {"wma", Bytes("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa", 12), "WMA (ASF) audio"},
      {"amr", "#!AMR\n\x3c", "AMR audio"},
      {"awb", "#!AMR-WB\n\x04", "AMR-WB audio"},
      {"ac3", ac3_frames(2, 8), "AC-3 audio"},
      {"eac3", ac3_frames(2, 16), "E-AC-3 audio"},
      {"3gp",
       Bytes("\x00\x00\x00\x18"
             "ftyp3gp4",
             12),
       "MP4 (M4A, AAC) audio"},
      {"mid", Bytes("MThd\x00\x00\x00\x06\x00\x01", 10), "a MIDI file (notes, not sound)"},
      {"elf",
       Bytes("\x7f"
             "ELF\x02\x01\x01",
             7),
       "a program (ELF)"},
      {"png", Bytes("\x89PNG\r\n\x1a\n\x00\x00", 10), "a PNG image"},
      {"jpg", Bytes("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), "a JPEG image"},
      {"gif", "GIF89a\x01\x00", "a GIF image"},
      {"pdf", "%PDF-1.7\n", "a PDF document"},
      {"gz", Bytes("\x1f\x8b\x08\x00\x00\x00", 6), "a gzip file"},
      {"zip", Bytes("PK\x03\x04\x14\x00", 6), "a zip file"},
      {"xz",
       Bytes("\xfd"
             "7zXZ\x00\x00",
             7),
       "an xz file"},
      {"bz2", "BZh91AY&SY", "a bzip2 file"},
      {"7z", Bytes("7z\xbc\xaf\x27\x1c\x00\x04", 8), "a 7z file"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string in = dir.path("in." + k.name);
    write_file(in, k.start + tail);
    for (const bool tam : {false, true}) {
      std::vector<std::string> args = {in, dir.path("out.spx")};
      if (tam) args.insert(args.begin(), "--tam");
      const RunResult r = run(voxpack(), args);
      EXPECT_EQ(r.status, 1);
      const std::string said = "Error: " + in + " is " + k.said;
      EXPECT_EQ(r.err.substr(0, said.size()), said) << r.err;
      EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1);
    }
    // The decoder refuses them on the same evidence, from a file or a pipe.
    const RunResult decoded = run(voxunpack(), {in, dir.path("out.wav")});
    EXPECT_EQ(decoded.status, 1);
    EXPECT_EQ(decoded.err, "Error: " + in + " is " + k.said + ", not a voice record stream\n");
    EXPECT_EQ(access(dir.path("out.wav").c_str(), F_OK), -1);
    RunOptions piped;
    piped.stdin_path = in;
    EXPECT_EQ(run(voxunpack(), {"-", "-"}, piped).err,
              "Error: standard input is " + k.said + ", not a voice record stream\n");
  }
  // Near misses stay raw PCM without --tam: a JPEG start without its marker, gzip with a flag
  // byte no gzip file has, one AC-3 header that no second one follows.
  for (const Bytes& near : {Bytes("\xff\xd8\xff\xe0\x00\x10XXXX", 10),
                            Bytes("\x1f\x8b\x08\xff\x00\x00", 6), ac3_frames(1, 8)}) {
    write_file(dir.path("near.raw"), near + tail);
    EXPECT_EQ(run(voxpack(), {"--quiet", dir.path("near.raw"), dir.path("near.spx")}).status, 0)
        << hex(near);
  }
  // With --tam, what is of no known kind is raw PCM only when declared so.
  write_file(dir.path("noise"), tail + tail);
  const RunResult unknown = run(voxpack(), {"--tam", dir.path("noise"), dir.path("out.spx")});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: " + dir.path("noise") +
                             " is no audio file --tam knows; if it is raw PCM, give its format "
                             "(--rate, --le/--be, --8bit, --stereo)\n");
  EXPECT_EQ(
      run(voxpack(), {"--quiet", "--tam", "--le", dir.path("noise"), dir.path("out.spx")}).status,
      0);
  write_file(dir.path("noise.pcm"), tail + tail);
  EXPECT_EQ(run(voxpack(), {"--quiet", "--tam", dir.path("noise.pcm"), dir.path("out.spx")}).status,
            0);
  EXPECT_EQ(run(voxpack(), {"--quiet", dir.path("noise"), dir.path("plain.spx")}).status, 0)
      << "without --tam, raw input as it always was";
}

TEST(ForeignAudio, TheSuggestedCommandWorksWhenPasted) {
  TempDir dir;
  // A stand-in for ffmpeg (which is not installed here): it checks that the file it is given
  // exists, and writes a WAV of speech on standard output.
  ASSERT_EQ(mkdir(dir.path("bin").c_str(), 0755), 0);
  write_file(
      dir.path("bin/ffmpeg"),
      "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  if [ \"$1\" = -i ]; then test -f \"$2\" || exit 9; fi\n"
      "  shift\ndone\nexec cat '" +
          sample_wav() + "'\n");
  chmod(dir.path("bin/ffmpeg").c_str(), 0755);
  write_file(dir.path("bin/voxpack-hl"), "#!/bin/sh\nexec '" + voxpack() + "' \"$@\"\n");
  chmod(dir.path("bin/voxpack-hl").c_str(), 0755);
  const std::string in = "New Recording 3's.m4a";
  write_file(dir.path(in), Bytes("\x00\x00\x00\x20"
                                 "ftypM4A ",
                                 12) +
                               Bytes(2000, '\0'));
  RunOptions in_dir;
  in_dir.cwd = dir.root();
  const RunResult refused =
      run(voxpack(), {"--tam", "--level", "-22", "--", in, "-greeting.spx"}, in_dir);
  EXPECT_EQ(refused.status, 1);
  const std::string marker = "first: ";
  const std::size_t at = refused.err.find(marker);
  ASSERT_NE(at, std::string::npos) << refused.err;
  const std::string command = refused.err.substr(at + marker.size());
  EXPECT_EQ(command,
            "ffmpeg -loglevel error -i 'New Recording 3'\\''s.m4a' -f wav - | voxpack-hl --tam "
            "--level -22 - ./-greeting.spx\n");
  RunOptions pasted = in_dir;
  pasted.env = {"PATH=" + dir.path("bin") + ":/usr/bin:/bin"};
  const RunResult r = run("/bin/sh", {"-c", command}, pasted);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(read_file(dir.path("-greeting.spx")).size(), 1000u) << "the greeting is made";
}

}  // namespace
