// SPDX-License-Identifier: BSD-3-Clause
// The platform layer: the stream handle's checked close and the bytes read ahead of a stream.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>

#include "platform/output.h"
#include "unit_support.h"

namespace {

TEST(StreamHandle, CloseReportsTheFirstLostWrite) {
  // /dev/full through a link of the test's own: every flush fails with ENOSPC.
  TempDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.path("full").c_str()), 0);
  StreamHandle full(std::fopen(dir.path("full").c_str(), "wb"), Ownership::owned);
  ASSERT_TRUE(full);
  // These few bytes wait in the stdio buffer, so the write fails only when close flushes it.
  std::fputs("lost", full.get());
  EXPECT_EQ(full.close(), ENOSPC);
  EXPECT_FALSE(full) << "closed once";
  EXPECT_EQ(full.close(), 0) << "a second close has nothing left to lose";

  StreamHandle kept(std::tmpfile(), Ownership::owned);
  std::fputs("kept", kept.get());
  EXPECT_EQ(kept.close(), 0);

  // A borrowed stream is flushed, not closed.
  std::FILE* borrowed = std::tmpfile();
  // Reading `borrowed` after the handle's close works only if the stream is still open, and the
  // test has to close it itself.
  StreamHandle handle(borrowed, Ownership::borrowed);
  std::fputs("still open", borrowed);
  EXPECT_EQ(handle.close(), 0);
  EXPECT_EQ(contents_of(borrowed), "still open");
  std::fclose(borrowed);
}

TEST(ReadAhead, HoldsWhatWasReadAndNoMore) {
  std::FILE* in = stream_of("RIFFabcdefghijklmnop");
  ReadAhead ahead;
  EXPECT_EQ(ahead.fill(in, 4), 4);
  EXPECT_TRUE(ahead.starts_with("RIFF", 4));
  EXPECT_FALSE(ahead.starts_with("RIFX", 4));
  // fill appends to what is held and returns the bytes this call added: 8 here, while pending
  // counts all 12.
  EXPECT_EQ(ahead.fill(in, 8), 8);
  EXPECT_EQ(ahead.pending(), 12);
  // Of the 12 bytes held, "RIFFabcdefgh", moving next to 10 leaves the last two, "gh".
  ahead.next = 10;
  EXPECT_EQ(ahead.pending(), 2);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(ahead.rest()), 2), "gh");
  EXPECT_EQ(std::fgetc(in), 'i') << "the stream goes on after the bytes held";
  std::fclose(in);

  // Both the stream and the request exceed the capacity, so the capacity alone stops the first
  // fill. The second returns 0 although 10 bytes are still unread in the stream.
  std::FILE* long_input = stream_of(Bytes(ReadAhead::CAPACITY + 10, 'x'));
  ReadAhead full;
  EXPECT_EQ(full.fill(long_input, ReadAhead::CAPACITY + 100), ReadAhead::CAPACITY)
      << "never beyond its capacity";
  EXPECT_EQ(full.fill(long_input, 1), 0);
  std::fclose(long_input);

  std::FILE* short_input = stream_of("ab");
  ReadAhead few;
  // The stream ends after 2 of the 4 bytes asked for, which shows as a short count.
  EXPECT_EQ(few.fill(short_input, 4), 2);
  EXPECT_FALSE(few.starts_with("abcd", 4)) << "only bytes really read count";
  std::fclose(short_input);
}

}  // namespace
