// SPDX-License-Identifier: BSD-3-Clause
// The voice record stream: a bare sequence of records, each one length byte followed by that
// many bytes of Speex bit-stream. No header, no trailer, no checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// The only length byte that the reader takes as the start of a record: one narrowband frame at
// the encoder's default settings packs into 38 bytes.
constexpr int RECORD_SYNC_LENGTH = 38;

// The largest payload a length byte can announce.
constexpr int MAX_RECORD_PAYLOAD = 255;

// One record as the reader delivers it: room for the largest payload and one byte to spare.
using VoiceRecord = std::array<unsigned char, MAX_RECORD_PAYLOAD + 1>;

// Writes one record: the length byte `count` (0 to 255), then `count` bytes of `packet`.
// Returns false when the stream reported a write error.
bool write_voice_record(std::FILE* out, const unsigned char* packet, int count);

// Skips to the next byte of value RECORD_SYNC_LENGTH and reads up to that many payload bytes
// into `record`. Returns the number of payload bytes read: 0 to 38, 0 when the input ended (or
// failed) before a record began. Never fails; the caller tells end from error with ferror.
int read_voice_record(std::FILE* in, VoiceRecord& record);

// The same, adding to `skipped` the bytes passed over to find the record (all that remain when
// none is found).
int read_voice_record(std::FILE* in, VoiceRecord& record, std::uint64_t& skipped);

// The same over the bytes a reader took from the stream's start to look at them (`ahead`),
// then the stream's own.
int read_held_voice_record(std::FILE* in, ReadAhead& ahead, VoiceRecord& record,
                           std::uint64_t& skipped);
inline int read_voice_record(std::FILE* in, ReadAhead& ahead, VoiceRecord& record,
                             std::uint64_t& skipped) {
  // Once the held bytes are used up, as for every record but the first few, the stream's own.
  if (ahead.pending() == 0) return read_voice_record(in, record, skipped);
  return read_held_voice_record(in, ahead, record, skipped);
}
