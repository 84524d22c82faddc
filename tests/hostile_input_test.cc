// SPDX-License-Identifier: BSD-3-Clause
// Input made to hurt, and input made oddly: bounded notices for a stream of damage, bounded
// memory for a huge tag, temporary copies where TMPDIR says, formats that hold no audio named
// as such, and a WAV whose data lies behind thousands of empty chunks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "program_support.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++n;
  }
  return n;
}

// A run over many messages says each repeated notice about one message at most 10 times and
// then how many more there were; a single run keeps every line.
TEST(HostileInput, RepeatedNoticesAreBoundedInRunsOverManyMessages) {
  TempDir dir;
  write_file(dir.path("amp"), Bytes(100000, '\x26'));  // a record sync byte, over and over
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  const RunResult batch = run(voxunpack(), {"--output-dir", dir.path("out"), dir.path("amp")});
  const std::string name = dir.path("amp") + ": ";
  EXPECT_EQ(count_of(batch.err, name + "Decoding error: corrupted stream?\n"), 10u) << batch.err;
  EXPECT_NE(batch.err.find(name + "2,555 more damaged records\n"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find(name + "2,554 more codec notices\n"), std::string::npos) << batch.err;
  EXPECT_LT(batch.err.size(), 4000u);

  const RunResult info = run(voxunpack(), {"--info", dir.path("amp")});
  EXPECT_NE(info.err.find(name + "2,554 more codec notices\n"), std::string::npos) << info.err;
  EXPECT_LT(info.err.size(), 2000u);

  const RunResult single = run(voxunpack(), {dir.path("amp"), dir.path("amp.wav")});
  EXPECT_EQ(count_of(single.err, "\nDecoding error: corrupted stream?\n"), 2564u);
}

#if !VOX_SANITIZE  // measured only where no sanitizer changes the memory
// The peak resident memory, in KiB, of `program` run with `args` (output to /dev/null).
long peak_kib(const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}
#endif

// An MP3 with a 64 MiB ID3v2 tag (a cover picture gone wild): libsndfile would hold the tag;
// it is skipped, so memory stays what it is for the plain file, and the audio the same.
TEST(HostileInput, AHugeTagCostsNoMemory) {
  if (access("/usr/bin/lame", X_OK) != 0) GTEST_SKIP() << "lame is not installed";
  TempDir dir;
  write_file(dir.path("plain.wav"), wav_file(1, 16000, 16, tones(16000, 1.0)));
  ASSERT_EQ(run("/usr/bin/lame", {"--quiet", dir.path("plain.wav"), dir.path("plain.mp3")}).status,
            0);
  const std::uint32_t size = 64u << 20;
  const Bytes syncsafe{static_cast<char>((size >> 21) & 0x7F),
                       static_cast<char>((size >> 14) & 0x7F),
                       static_cast<char>((size >> 7) & 0x7F), static_cast<char>(size & 0x7F)};
  const std::uint32_t frame = size - 10;
  const Bytes frame_size{static_cast<char>(frame >> 24), static_cast<char>(frame >> 16),
                         static_cast<char>(frame >> 8), static_cast<char>(frame)};
  write_file(dir.path("tagged.mp3"), Bytes("ID3\x03\x00\x00", 6) + syncsafe + "PRIV" + frame_size +
                                         Bytes(2, '\0') + Bytes(frame, 'x') +
                                         read_file(dir.path("plain.mp3")));
  const RunResult tagged =
      run(voxpack(), {"--tam", "--quiet", dir.path("tagged.mp3"), dir.path("tagged.spx")});
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  ASSERT_EQ(
      run(voxpack(), {"--tam", "--quiet", dir.path("plain.mp3"), dir.path("plain.spx")}).status, 0);
  EXPECT_TRUE(read_file(dir.path("tagged.spx")) == read_file(dir.path("plain.spx")));
#if !VOX_SANITIZE
  // The output is a link of the test's own to the null device: a faulty build that removed a
  // failed output would remove the link, never the device.
  ASSERT_EQ(symlink("/dev/null", dir.path("null.spx").c_str()), 0);
  const long kib =
      peak_kib(voxpack(), {"--tam", "--quiet", dir.path("tagged.mp3"), dir.path("null.spx")});
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, 16 * 1024) << "KiB at the peak";
#endif
}

TEST(HostileInput, ThePipesCopyGoesWhereTmpdirSays) {
  TempDir dir;
  write_file(dir.path("in.wav"), wav_file(1, 22050, 16, tones(22050, 0.5)));
  const std::string pipe = "cat \"$1\" | \"$0\" --tam --quiet - \"$2\"";
  RunOptions nowhere;
  nowhere.env = {"TMPDIR=" + dir.path("missing")};
  // 24-bit: read by libsndfile, which needs a copy of a pipe.
  const RunResult s24 = run("/usr/bin/sox", {dir.path("in.wav"), "-b", "24", dir.path("in24.wav")});
  if (s24.status != 0) GTEST_SKIP() << "sox is not installed";
  const RunResult refused =
      run("/bin/sh", {"-c", pipe, voxpack(), dir.path("in24.wav"), dir.path("out.spx")}, nowhere);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: cannot make a temporary copy of standard input: No such file or directory\n");
  RunOptions here;
  here.env = {"TMPDIR=" + dir.root()};
  EXPECT_EQ(run("/bin/sh", {"-c", pipe, voxpack(), dir.path("in24.wav"), dir.path("out.spx")}, here)
                .status,
            0);
}

TEST(HostileInput, FormatsThatHoldNoAudioAreNamedAsDamage) {
  TempDir dir;
  auto wav = [](int channels, std::uint32_t rate, int bits, const Bytes& between) {
    const Bytes body = "WAVE" + chunk("fmt ", fmt_content(1, channels, rate, bits)) + between +
                       chunk("data", Bytes(3000, '\0'));
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
  };
  write_file(dir.path("none.wav"), wav(0, 8000, 16, ""));
  write_file(dir.path("still.wav"), wav(1, 0, 16, ""));
  write_file(dir.path("many.wav"), wav(65535, 8000, 16, ""));
  write_file(dir.path("fast.wav"), wav(1, 4294967295u, 16, ""));
  // The counts as the header has them, and the limit they pass; without --tam the same words
  // for a format that holds no audio, and the first version's for counts it does not take.
  const struct {
    const char* name;
    bool tam;
    std::string said;
  } cases[] = {
      {"none.wav", true, "is a damaged WAV file: it has no channels"},
      {"still.wav", true, "is a damaged WAV file: its rate is 0 Hz"},
      {"many.wav", true,
       "is a damaged WAV file: it declares 65535 channels, where --tam takes 1 "
       "to 1024"},
      {"fast.wav", true,
       "is a damaged WAV file: its rate is 4294967295 Hz, where --tam takes "
       "1000 to 384000 Hz"},
      {"none.wav", false, "is a damaged WAV file: it has no channels"},
      {"still.wav", false, "is a damaged WAV file: its rate is 0 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.tam ? " --tam" : ""));
    std::vector<std::string> args = {dir.path(c.name), dir.path("out.spx")};
    if (c.tam) args.insert(args.begin(), "--tam");
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir.path(c.name) + " " + c.said + "\n");
  }
  const RunResult many = run(voxpack(), {dir.path("many.wav"), dir.path("out.spx")});
  EXPECT_EQ(many.err, "Only mono and (intensity) stereo supported\n");

  // 24-bit PCM behind 10,000 empty chunks: every chunk walked, then read as any 24-bit WAV.
  Bytes empty;
  for (int i = 0; i < 10000; ++i) empty += chunk("junk", "");
  write_file(dir.path("chunks.wav"), wav(1, 8000, 24, empty));
  write_file(dir.path("plain.wav"), wav(1, 8000, 24, ""));
  const RunResult chunks =
      run(voxpack(), {"--tam", "--quiet", dir.path("chunks.wav"), dir.path("chunks.spx")});
  EXPECT_EQ(chunks.status, 0) << chunks.err;
  ASSERT_EQ(
      run(voxpack(), {"--tam", "--quiet", dir.path("plain.wav"), dir.path("plain.spx")}).status, 0);
  EXPECT_TRUE(read_file(dir.path("chunks.spx")) == read_file(dir.path("plain.spx")));
}

// A name that holds control characters or bytes that are not UTF-8 is quoted wherever a message
// names it, in single runs as in batches, so that no control character reaches a terminal.
TEST(HostileInput, NamesWithControlCharactersAreQuotedInEveryMessage) {
  TempDir dir;
  RunOptions here;
  here.cwd = dir.root();
  ASSERT_EQ(mkdir(dir.path("dir\x1b[2Jx").c_str(), 0755), 0);
  write_file(dir.path("esc\x1b]0;TITLE\x07wav"), wav_file(1, 8000, 16, tone(800)));
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  write_file(dir.path("in.wav"), read_file(sample_wav()));
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  const std::string ENCODING = "Encoding 8000 Hz audio using narrowband mode (mono)\n";
  const std::string DECODING = "Decoding 8000 Hz audio using narrowband mode (mono)\n";
  const std::string MISSING = "'missing'$'\\033''[2J'$'\\012''X'";
  const struct {
    bool encoder;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {false, {"--info", "--", "missing\x1b[2J\nX"}, MISSING + ": No such file or directory\n"},
      {false, {"missing\x1b[2J\nX", "o.wav"}, MISSING + ": No such file or directory\n"},
      {false,
       {"dir\x1b[2Jx", "o.wav"},
       DECODING + "Error: cannot read 'dir'$'\\033''[2Jx': Is a directory\n"},
      {false,
       {"esc\x1b]0;TITLE\x07wav", "o.wav"},
       "Error: 'esc'$'\\033'']0;TITLE'$'\\007''wav' is a WAV file, not a voice record stream\n"},
      {false,
       {"in.spx", "nodir\x1b/o.wav"},
       DECODING + "'nodir'$'\\033''/o.wav': No such file or directory\n"},
      {false,
       {"--output-dir", "nodir\x1b/out", "in.spx"},
       "Error: cannot make the output folder 'nodir'$'\\033''/out': No such file or directory\n"},
      {false,
       {"--output-dir", "out", "dir\x1b[2Jx"},
       "'dir'$'\\033''[2Jx': Error: cannot read 'dir'$'\\033''[2Jx': Is a directory; for the "
       "messages in it: voxunpack-hl -r --output-dir out 'dir'$'\\033''[2Jx'\n"},
      {false,
       {"in.spx", "x\x1b.m4a"},
       "Error: voxunpack-hl writes WAV, FLAC, "
       "Opus, Ogg Vorbis, MP3 or raw PCM, not 'x'$'\\033''.m4a'; pipe it, for example: "
       "voxunpack-hl "
       "--wav in.spx - | ffmpeg -i - 'x'$'\\033''.m4a'\n"},
      {true, {"missing\x1b[2J\nX", "o.spx"}, MISSING + ": No such file or directory\n"},
      {true,
       {"in.wav", "nodir\x1b/o.spx"},
       ENCODING + "'nodir'$'\\033''/o.spx': No such file or directory\n"},
      {true, {"esc\x1b]0;TITLE\x07wav", "o.spx"}, ENCODING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(joined(c.args), 80));
    const RunResult r = run(c.encoder ? voxpack() : voxunpack(), c.args, here);
    EXPECT_EQ(r.err, c.err);
    for (const char ch : r.err) {
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "a control character";
    }
  }
}

}  // namespace
