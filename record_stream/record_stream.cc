// SPDX-License-Identifier: BSD-3-Clause
// Reading and writing records, the read-ahead handed on first and the bytes passed over to
// find a record counted.
#include "record_stream/record_stream.h"

#include "platform/platform.h"

// Writes a record as a length byte and its payload, and finds records again by scanning for the
// single length value the reader accepts. Bytes held from an earlier look must be used up before
// the stream's own, or the payload would come out of order.
bool write_voice_record(std::FILE* out, const unsigned char* packet, int count) {
  const unsigned char length = static_cast<unsigned char>(count);
  const bool ok = write_bytes(&length, 1, out) == 1;
  const auto size = static_cast<std::size_t>(count);
  return ok && (size == 0 || write_bytes(packet, size, out) == size);
}

int read_voice_record(std::FILE* in, VoiceRecord& record) {
  std::uint64_t skipped = 0;
  return read_voice_record(in, record, skipped);
}

int read_voice_record(std::FILE* in, VoiceRecord& record, std::uint64_t& skipped) {
  // The scan runs once per byte of junk, so it reads the stream's buffer without locking it.
  std::uint64_t passed = 0;
  // An int keeps EOF distinct from a byte of 255, which is just more junk to pass.
  int c;
  while ((c = read_byte(in)) != RECORD_SYNC_LENGTH && c != EOF) ++passed;
  skipped += passed;
  if (c == EOF) return 0;
  return static_cast<int>(read_bytes(record.data(), RECORD_SYNC_LENGTH, in));
}

int read_held_voice_record(std::FILE* in, ReadAhead& ahead, VoiceRecord& record,
                           std::uint64_t& skipped) {
  while (ahead.pending() > 0) {
    if (ahead.bytes[ahead.next++] != RECORD_SYNC_LENGTH) {
      ++skipped;
      continue;
    }
    int n = 0;
    while (ahead.pending() > 0 && n < RECORD_SYNC_LENGTH) record[n++] = ahead.bytes[ahead.next++];
    // If the held bytes end after 10 payload bytes, the stream supplies the other 28.
    const auto rest = static_cast<std::size_t>(RECORD_SYNC_LENGTH - n);
    return n + static_cast<int>(read_bytes(record.data() + n, rest, in));
  }
  return read_voice_record(in, record, skipped);
}
