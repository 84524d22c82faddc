// SPDX-License-Identifier: BSD-3-Clause
#include "record_stream/record_stream.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Checks how length-prefixed voice records are written to and read from stdio streams, using byte
// strings built in memory. The writer tests compare the whole resulting file, or make the device
// fail. For reading, read_all calls the reader until end of input, and a table pairs each stream
// with the payloads it must yield.
Bytes payload(int n, char fill) { return Bytes(static_cast<std::size_t>(n), fill); }

// Reads records until end of input; returns each record's payload.
std::vector<Bytes> read_all(const Bytes& stream) {
  std::FILE* in = stream_of(stream);
  std::vector<Bytes> records;
  VoiceRecord buffer{};
  // feof turns true only once a read has run into the end. Two whole records therefore take a
  // third read, which adds the final empty entry, while a cut-short record meets the end itself
  // and nothing follows it.
  while (!std::feof(in)) {
    const int n = read_voice_record(in, buffer);
    records.emplace_back(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
  std::fclose(in);
  return records;
}

TEST(RecordStream, WriterPutsLengthByteBeforePayload) {
  std::FILE* out = std::tmpfile();
  const Bytes a = payload(38, 'a');
  const Bytes b = payload(3, 'b');
  EXPECT_TRUE(write_voice_record(out, reinterpret_cast<const unsigned char*>(a.data()), 38));
  EXPECT_TRUE(write_voice_record(out, reinterpret_cast<const unsigned char*>(b.data()), 3));
  EXPECT_TRUE(write_voice_record(out, nullptr, 0));
  // 38 is 0x26. The empty record is one zero byte, built with a count because a "\0" literal would
  // add nothing.
  EXPECT_EQ(contents_of(out), Bytes("\x26") + a + "\x03" + b + Bytes(1, '\0'));
  std::fclose(out);
}

TEST(RecordStream, WriterReportsAFullDevice) {
  std::FILE* out = std::fopen("/dev/full", "wb");
  ASSERT_NE(out, nullptr);
  // Unbuffered, so the device's refusal shows in the write itself; buffered bytes could fail as
  // late as fclose.
  std::setvbuf(out, nullptr, _IONBF, 0);
  const Bytes a = payload(38, 'a');
  EXPECT_FALSE(write_voice_record(out, reinterpret_cast<const unsigned char*>(a.data()), 38));
  std::fclose(out);
}

struct ReadCase {
  const char* name;
  Bytes stream;
  std::vector<Bytes> records;  // what successive reads return, the final empty read included
};

// In the lone 38 case the record is 2 + 1 + 35 = 38 bytes, so the second sync byte is swallowed as
// payload and the three bytes left over hold no sync.
TEST(RecordStream, ReaderResynchronisesOnTheSyncLength) {
  const Bytes r1 = payload(38, 'x');
  const Bytes r2 = payload(38, 'y');
  const ReadCase cases[] = {
      {"empty input", "", {""}},
      {"records back to back", "\x26" + r1 + "\x26" + r2, {r1, r2, ""}},
      {"junk before and between",
       "junk\x01\x02"
       "\x26" +
           r1 +
           "\x10\x27"
           "\x26" +
           r2,
       {r1, r2, ""}},
      {"a lone 38 takes the next 38 bytes",
       "\x26"
       "ab"
       "\x26" +
           r1,
       {"ab\x26" + r1.substr(0, 35), ""}},
      {"cut-short last record",
       "\x26" + r1 +
           "\x26"
           "short",
       {r1, "short"}},
      {"no sync byte at all", "\x01\x02\x03\x27\x25", {""}},
      {"other record lengths are not records",
       "\x03"
       "abc"
       "\x26" +
           r1,
       {r1, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.stream), c.records);
  }
}

TEST(RecordStream, ReaderStopsOnAReadError) {
  TempDir dir;
  std::FILE* in = std::fopen(dir.root().c_str(), "rb");  // a directory: every read fails
  ASSERT_NE(in, nullptr);
  VoiceRecord buffer{};
  EXPECT_EQ(read_voice_record(in, buffer), 0);
  EXPECT_TRUE(std::ferror(in));
  std::fclose(in);
}

}  // namespace
