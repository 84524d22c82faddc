// SPDX-License-Identifier: BSD-3-Clause
// What a run says and how it reaches standard error: the reporters, and the codec library's
// notices routed through one.
#include "platform/report.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "unit_support.h"

namespace {

// Checks what reporters write or keep and how library notices reach them. The table test replays
// texts through a StreamReporter into a temporary file and compares the bytes; the other two tests
// read a CollectingReporter, which holds each text with its kind, and the last failure as data.
// The notices test swaps stderr for a scope, so its order of routing calls decides where each line
// lands.
struct Said_ {
  Said kind;
  std::string text;
};

// What a StreamReporter writes of `texts`, with `subject` set.
std::string written(const std::string& subject, const std::vector<Said_>& texts) {
  std::FILE* out = std::tmpfile();
  StreamReporter reporter(out);
  reporter.set_subject(subject);
  for (const Said_& t : texts) reporter.say(t.kind, t.text.c_str());
  const std::string all = contents_of(out);
  std::fclose(out);
  return all;
}

// The subject is matched with its colon and space: under m1, a line starting "m1: " is not
// prefixed twice, while "m10: x" still becomes "m1: m10: x". A display leaves its line open, so
// the next other text first gets a newline, unless it brings its own. A lone "\r" neither opens a
// line nor closes one already open.
TEST(StreamReporter, NamesTheSubjectInEveryLineAndEndsTheDisplaysLine) {
  const struct {
    std::string subject;
    std::vector<Said_> texts;
    std::string expected;
  } cases[] = {
      {"", {{Said::notice, "Encoding\n"}, {Said::error, "Error: x\n"}}, "Encoding\nError: x\n"},
      {"m1", {{Said::notice, "Decoding\n"}}, "m1: Decoding\n"},
      {"m1", {{Said::error, "Invalid\nComments must\n"}}, "m1: Invalid\nm1: Comments must\n"},
      {"m1", {{Said::error, "m1: No such file\n"}}, "m1: No such file\n"},
      {"m1", {{Said::error, "m10: x\n"}}, "m1: m10: x\n"},
      {"m1", {{Said::display, "\rB 1"}, {Said::display, "\rB 2"}}, "\rm1: B 1\rm1: B 2"},
      {"", {{Said::display, "\rB 1"}, {Said::warning, "Warning: w\n"}}, "\rB 1\nWarning: w\n"},
      {"", {{Said::display, "\r"}, {Said::warning, "Warning: w\n"}}, "\rWarning: w\n"},
      {"", {{Said::display, "\rB 1"}, {Said::display, "\r"}, {Said::error, "E\n"}}, "\rB 1\r\nE\n"},
      {"", {{Said::display, "\rB 1"}, {Said::notice, "\n"}, {Said::notice, "N\n"}}, "\rB 1\nN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(written(c.subject, c.texts), c.expected);
  }
}

TEST(Reporter, KeepsTheLastFailureAsDataAndFormatsLongTextsWhole) {
  CollectingReporter said;
  said.notice("Decoding %d Hz\n", 8000);
  said.display("\rBitrate is use: %d bps", 2150);
  EXPECT_FALSE(said.failure().failed()) << "a notice or a display is no failure";
  // Long enough that a cut in formatting would show in the comparison below.
  const std::string name(3000, 'n');
  said.read_error(name.c_str(), ENOENT);
  EXPECT_EQ(said.failure().text, "cannot read " + name + ": No such file or directory");
  EXPECT_EQ(said.failure().err, ENOENT);
  EXPECT_FALSE(said.failure().may_pass_later());
  // The name "-" is reported as standard output. A full disk counts as a failure that may pass
  // later, unlike the missing file above.
  said.write_error("-", ENOSPC);
  EXPECT_EQ(said.failure().text, "cannot write standard output: No space left on device");
  EXPECT_TRUE(said.failure().may_pass_later());
  ASSERT_EQ(said.texts.size(), 4u);
  EXPECT_EQ(said.texts[1].first, Said::display);
  EXPECT_EQ(said.texts[3].first, Said::error);
  EXPECT_EQ(said.all(), "Decoding 8000 Hz\n\rBitrate is use: 2150 bps" + said.texts[2].second +
                            said.texts[3].second);
  // The kept failure drops the "Error: " mark and the final newline, and err returns to 0, so no
  // errno lingers from the write error.
  said.error("Error: %s is text, not a voice record stream\n", "a");
  EXPECT_EQ(said.failure().text, "a is text, not a voice record stream");
  EXPECT_EQ(said.failure().err, 0) << "the run's own refusal";
  said.system_error("b", EIO);  // the first version's perror-style line, unmarked
  EXPECT_EQ(said.failure().text, "b: Input/output error");
  EXPECT_TRUE(said.failure().may_pass_later());
}

TEST(LibraryNotices, RouteWholeLinesToTheRunAndLeaveStandardErrorAsItWas) {
  std::FILE* const before = stderr;
  CollectingReporter said;
  ReportCapture on_stderr;
  {
    // The inner scope matters: stderr is replaced while this object lives, and the check after the
    // brace needs its destructor to have run.
    LibraryNotices notices;
    EXPECT_NE(stderr, before);
    notices.route_to(&said);
    // The second notice arrives in two writes, and must be held until its newline comes to count
    // as one text.
    std::fputs("notification: one\nnotification: tw", stderr);
    std::fputs("o\n", stderr);
    notices.route_to(nullptr);
    std::fputs("alone\n", stderr);
  }
  EXPECT_EQ(stderr, before);
  ASSERT_EQ(said.texts.size(), 2u);
  EXPECT_EQ(said.texts[0].first, Said::warning);
  EXPECT_EQ(said.all(), "notification: one\nnotification: two\n");
  EXPECT_EQ(on_stderr.text(), "alone\n") << "routed to no run: standard error as it is";
}

}  // namespace
