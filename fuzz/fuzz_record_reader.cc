// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the voice record reader over arbitrary bytes: it must end, and never read out of bounds.
#include <cstdint>
#include <cstdio>

#include "fuzz_stream.h"
#include "record_stream/record_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  VoiceRecord record{};
  std::size_t reads = 0;
  while (!std::feof(in.get())) {
    const int n = read_voice_record(in.get(), record);
    if (n < 0 || n > RECORD_SYNC_LENGTH || ++reads > size + 1) __builtin_trap();
  }
  return 0;
}
