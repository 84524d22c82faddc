// SPDX-License-Identifier: BSD-3-Clause
// The platform layer: the stream handle's checked close, the bytes read ahead of a stream, and
// the check that an output is not the file a run reads.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output.h"
#include "unit_support.h"

namespace {

TEST(StreamHandle, CloseReportsTheFirstLostWrite) {
  // /dev/full through a link of the test's own: every flush fails with ENOSPC.
  TempDir dir;
  ASSERT_EQ(symlink("/dev/full", dir.path("full").c_str()), 0);
  StreamHandle full(std::fopen(dir.path("full").c_str(), "wb"), Ownership::owned);
  ASSERT_TRUE(full);
  std::fputs("lost", full.get());
  EXPECT_EQ(full.close(), ENOSPC);
  EXPECT_FALSE(full) << "closed once";
  EXPECT_EQ(full.close(), 0) << "a second close has nothing left to lose";

  StreamHandle kept(std::tmpfile(), Ownership::owned);
  std::fputs("kept", kept.get());
  EXPECT_EQ(kept.close(), 0);

  // A borrowed stream is flushed, not closed.
  std::FILE* borrowed = std::tmpfile();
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
  EXPECT_EQ(ahead.fill(in, 100), ReadAhead::CAPACITY - 4) << "never beyond its capacity";
  EXPECT_EQ(ahead.pending(), ReadAhead::CAPACITY);
  ahead.next = 10;
  EXPECT_EQ(ahead.pending(), 2);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(ahead.rest()), 2), "gh");
  EXPECT_EQ(std::fgetc(in), 'i') << "the stream goes on after the bytes held";
  std::fclose(in);

  std::FILE* short_input = stream_of("ab");
  ReadAhead few;
  EXPECT_EQ(few.fill(short_input, 4), 2);
  EXPECT_FALSE(few.starts_with("abcd", 4)) << "only bytes really read count";
  std::fclose(short_input);
}

TEST(NamedOutput, RefusesTheFileTheInputIs) {
  TempDir dir;
  write_file(dir.path("in"), "input");
  write_file(dir.path("other"), "other");
  ASSERT_EQ(symlink(dir.path("in").c_str(), dir.path("soft").c_str()), 0);
  ASSERT_EQ(link(dir.path("in").c_str(), dir.path("hard").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.path("null").c_str()), 0);
  std::FILE* in = std::fopen(dir.path("in").c_str(), "rb");
  struct Case {
    std::string output;
    bool differs;
  };
  const Case cases[] = {{dir.path("in"), false},   {dir.path("soft"), false},
                        {dir.path("hard"), false}, {dir.root() + "/./in", false},
                        {dir.path("other"), true}, {dir.path("absent"), true},
                        {dir.path("null"), true},  {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    NamedOutput output(c.output.c_str());
    ReportCapture report;
    EXPECT_EQ(output.differs_from(in), c.differs);
    EXPECT_EQ(report.text(), c.differs ? ""
                                       : "Error: the output " + c.output +
                                             " is the input file; refusing to overwrite it\n");
  }
  std::fclose(in);
  std::FILE* null_input = std::fopen(dir.path("null").c_str(), "rb");
  NamedOutput device(dir.path("null").c_str());
  EXPECT_TRUE(device.differs_from(null_input)) << "a device read and written is no conflict";
  std::fclose(null_input);
  EXPECT_EQ(read_file(dir.path("in")), "input");
}

}  // namespace
