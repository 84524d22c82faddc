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
  for (const auto& [name, said] :
       {std::pair<std::string, std::string>{"none.wav", "it has no channels"},
        {"still.wav", "its rate is 0 Hz"}}) {
    const RunResult r = run(voxpack(), {"--tam", dir.path(name), dir.path("out.spx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir.path(name) + " is a damaged WAV file: " + said + "\n");
  }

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

}  // namespace
