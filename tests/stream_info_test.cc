// SPDX-License-Identifier: BSD-3-Clause
// The lines that --info prints of a stream's summary.
#include "decoder/stream_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "unit_support.h"

namespace {

// Prints a summary to a temporary file and returns the text, so that the tests can compare whole
// lines. The rate is fixed at 8000 Hz and the frame at 160 samples, which the expected durations
// rest on. Without `modified`, the text line omits the time and the JSON line has null.
std::string printed(const StreamSummary& summary, bool json, const char* name = "m.spx",
                    const struct timespec* modified = nullptr) {
  std::FILE* out = std::tmpfile();
  print_stream_summary(out, name, summary, 8000, 160, json, modified);
  const std::string text = contents_of(out);
  std::fclose(out);
  return text;
}

TEST(StreamSummary, TextAndJsonLines) {
  StreamSummary s;
  s.records = 1;
  // 100 frames * 160 / 8000 Hz = 2.00 s; the 50 speech frames make 1.00 s.
  s.frames = 100;
  s.speech_frames = 50;
  s.skipped_bytes = 3;
  s.damaged_records = 2;
  // Half of 32768: 20 * log10(0.5) = -6.02, printed as -6.0.
  s.peak = 16384;
  EXPECT_EQ(printed(s, false),
            "m.spx: 1 record, 2.00 s, 1.00 s of speech, peak -6.0 dBFS, 3 bytes skipped, 2 "
            "damaged records\n");
  EXPECT_EQ(printed(s, true),
            "{\"file\": \"m.spx\", \"records\": 1, \"seconds\": 2.00, \"speech_seconds\": 1.00, "
            "\"peak_dbfs\": -6.0, \"tones\": [], \"dtmf\": \"\", \"skipped_bytes\": 3, "
            "\"damaged_records\": 2, "
            "\"modified\": null}\n");
  // One nanosecond short of the next second: rounding instead of cutting would print 08:15:01.
  const struct timespec march { 1772439300, 999999999 };
  EXPECT_EQ(printed(s, false, "m.spx", &march),
            "m.spx: 1 record, 2.00 s, 1.00 s of speech, peak -6.0 dBFS, 3 bytes skipped, 2 "
            "damaged records, modified 2026-03-02T08:15:00Z\n")
      << "to the second, in UTC";
  EXPECT_NE(printed(s, true, "m.spx", &march).find(", \"modified\": \"2026-03-02T08:15:00Z\"}\n"),
            std::string::npos);
  // Zero has no finite level in dB, so the text says "silent" and the JSON null.
  s.peak = 0;
  s.records = 2;
  EXPECT_NE(printed(s, false).find("2 records, 2.00 s, 1.00 s of speech, silent, "),
            std::string::npos);
  EXPECT_NE(printed(s, true).find("\"peak_dbfs\": null"), std::string::npos);
  // The 52 characters end just after the file_hex field, where ff keeps the byte that U+FFFD
  // replaced.
  EXPECT_EQ(printed(s, true, "a\xff.spx").substr(0, 52),
            "{\"file\": \"a\\ufffd.spx\", \"file_hex\": \"61ff2e737078\", ")
      << "bytes that are no UTF-8: U+FFFD, and the name's bytes";
}

TEST(StreamSummary, QuotedNamesStayOneLine) {
  // Spaces and valid UTF-8 stay as they are. Control and invalid bytes become octal in $'...', as
  // 0x1B gives \033, and a single quote becomes '\''.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"rec.0.001", "rec.0.001"}, {"caf\xC3\xA9 m", "caf\xC3\xA9 m"},
      {"a\nb", "'a'$'\\012''b'"}, {"it's\x1B", "'it'\\''s'$'\\033'"},
      {"\xFF", "$'\\377'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_name(c.name), c.shown) << c.name;
}

}  // namespace
