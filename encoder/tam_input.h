// SPDX-License-Identifier: BSD-3-Clause
// Input for the answering machine (--tam): audio of any rate and one or two channels, mixed
// down to mono and resampled to 8000 Hz, delivered one codec frame at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "encoder/pcm_input.h"

// The rate the answering machine plays.
constexpr int TAM_RATE = 8000;

struct soxr;
struct SoxrLibrary;
struct SoxrDeleter {
  void operator()(soxr* resampler) const;
};

// Reads its input in blocks and hands out 8000 Hz mono frames. The resampler (libsoxr, high
// quality) is flushed at the end of the input, so no audio is lost.
class TamConverter final : public SampleReader {
 public:
  // Prepares the conversion of what `reader` delivers in `format` (RESAMPLED_MIN_RATE to
  // RESAMPLED_MAX_RATE). Returns false after saying why the resampler could not be made.
  bool start(const PcmFormat& format, SampleReader& reader, Reporter& reporter);

  // Delivers the next `frame_size` samples (at most 2000) into `frame`, zero-padded when the
  // audio ends inside it. Returns the samples delivered, 0 at the end (`frame` untouched), -1
  // after a read error of the input.
  int read(int frame_size, std::int16_t* frame) override;

 private:
  // Reads one input block and converts it, or flushes the resampler once the input has ended.
  // Returns false after a read error.
  bool refill();
  void append(const float* samples, std::size_t count);

  static constexpr std::size_t OUTPUT_CAPACITY = 8192;

  PcmFormat format_;
  SampleReader* reader_ = nullptr;
  SoxrLibrary* lib_ = nullptr;                    // libsoxr, loaded when a rate is converted
  std::unique_ptr<soxr, SoxrDeleter> resampler_;  // none when only the channels are mixed
  int block_frames_ = 0;                          // input sample frames read per block
  bool input_ended_ = false;
  bool drained_ = false;
  std::array<std::int16_t, MAX_FRAME_SAMPLES> block_{};
  std::array<float, MAX_FRAME_SAMPLES> mono_{};
  std::array<float, OUTPUT_CAPACITY> resampled_{};
  std::array<std::int16_t, OUTPUT_CAPACITY> pending_{};  // converted samples not yet handed out
  std::size_t pending_begin_ = 0;
  std::size_t pending_end_ = 0;
};
