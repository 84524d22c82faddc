// SPDX-License-Identifier: BSD-3-Clause
// libsndfile's reader of audio files.
#include "encoder/sndfile_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sample_support.h"
#include "unit_support.h"

namespace {

// Reads one 24-bit stereo WAV from a regular file and again from a pipe, and expects the same
// rate, channels, frame count, kind and mono samples both times. Two inputs that open() must
// refuse then check the exact message reported.
TEST(SndfileReader, ReadsAFileOrAPipeAndSaysWhyItCannot) {
  TempDir dir;
  // 24-bit stereo, which only libsndfile reads: the right channel the negative of the left
  // plus 2, so that the mean is 1 in 16 bits.
  Bytes data;
  for (int i = 0; i < 100; ++i) {
    // For i = 1 left is 76800 and right is -76288: the sum is 512 and the mean 256, which is 1 in
    // 16 bits. The largest left, 29700 << 8, still fits in 24 signed bits.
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
      // Nothing reads the pipe yet, so the header and the 600 sample bytes must fit in its buffer,
      // or this write would block for good.
      ASSERT_EQ(write(fds[1], wav.data() + 12, wav.size() - 12),
                static_cast<ssize_t>(wav.size() - 12));
      // With the write end still open, a read past the last byte would wait instead of seeing the
      // end of the file.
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
    // With nullptr the reader words the error itself; a text given here must come out unchanged.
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
