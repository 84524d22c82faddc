#include "record_stream/record_stream.h"

#include "platform/platform.h"

bool write_voice_record(std::FILE* out, const unsigned char* packet, int count) {
  const unsigned char length = static_cast<unsigned char>(count);
  const bool ok = write_bytes(&length, 1, out) == 1;
  const auto size = static_cast<std::size_t>(count);
  return ok && (size == 0 || write_bytes(packet, size, out) == size);
}

int read_voice_record(std::FILE* in, VoiceRecord& record) {
  // The scan runs once per byte of junk, so it reads the stream's buffer without locking it.
  int c;
  do {
    c = read_byte(in);
  } while (c != RECORD_SYNC_LENGTH && c != EOF);
  if (c == EOF) return 0;
  return static_cast<int>(read_bytes(record.data(), RECORD_SYNC_LENGTH, in));
}
