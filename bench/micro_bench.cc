// SPDX-License-Identifier: BSD-3-Clause
// Micro-benchmarks of the per-frame paths: frame conversion and the record scan over junk.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "encoder/pcm_input.h"
#include "record_stream/record_stream.h"

namespace {

// An in-memory stream of `size` bytes of `fill`, rewound whenever a reader reaches its end.
struct MemoryInput {
  // The stream reads straight from this buffer, so it must not be resized once `file` is open.
  std::vector<unsigned char> bytes;
  std::FILE* file;
  MemoryInput(std::size_t size, unsigned char fill) : bytes(size, fill) {
    // Bytes step by 7 and wrap at 256: with `fill` 1 they run 1, 8, 15 and so on, and any 256 in a
    // row hold each value once.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(fill + i * 7);
    file = fmemopen(bytes.data(), bytes.size(), "rb");
  }
  ~MemoryInput() { std::fclose(file); }
};

void fetch_frames(benchmark::State& state, int bits, int channels, bool little_endian) {
  const int frame_len = 160;
  MemoryInput in(1 << 20, 1);
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  for (auto _ : state) {
    // A short frame marks the end, and the rewind lets the next pass start over. Mono 16-bit takes
    // 320 bytes a frame, so the 1 MiB buffer gives 3276 full frames before a short one.
    if (fetch_pcm_frame(in.file, frame_len, bits, channels, little_endian, frame.data(), nullptr,
                        nullptr) < frame_len) {
      std::rewind(in.file);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(state.iterations() * frame_len * channels * bits / 8);
}

void BM_fetch_8bit(benchmark::State& s) { fetch_frames(s, 8, 1, true); }
void BM_fetch_16bit_le(benchmark::State& s) { fetch_frames(s, 16, 1, true); }
void BM_fetch_16bit_be(benchmark::State& s) { fetch_frames(s, 16, 1, false); }
void BM_fetch_16bit_stereo(benchmark::State& s) { fetch_frames(s, 16, 2, true); }

void BM_record_scan_over_junk(benchmark::State& state) {
  MemoryInput in(1 << 22, 0);
  // Clears the bytes equal to the sync length before the first read, so that the scan meets none
  // of them.
  for (auto& b : in.bytes) {
    if (b == RECORD_SYNC_LENGTH) b = 0;
  }
  VoiceRecord record{};
  for (auto _ : state) {
    // Rewinding also clears the end-of-file mark, without which the inner loop would not run
    // again.
    std::rewind(in.file);
    while (!std::feof(in.file)) benchmark::DoNotOptimize(read_voice_record(in.file, record));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.bytes.size()));
}

}  // namespace

BENCHMARK(BM_fetch_8bit);
BENCHMARK(BM_fetch_16bit_le);
BENCHMARK(BM_fetch_16bit_be);
BENCHMARK(BM_fetch_16bit_stereo);
BENCHMARK(BM_record_scan_over_junk);
BENCHMARK_MAIN();
