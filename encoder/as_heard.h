// SPDX-License-Identifier: BSD-3-Clause
// A greeting as callers will hear it: each record, as it is written, decoded again as
// voxunpack-hl decodes it (perceptual enhancement on) and measured, so that --level and
// --limit report the level and the peak after the codec, which adds overshoot to the peaks.
#pragma once

#include <speex/speex.h>

#include <array>
#include <memory>
#include <vector>

#include "common/codec_facts.h"
#include "encoder/sample_stages.h"

class AsHeard {
 public:
  // For the records of `mode` (frames of `frame_size` samples, mono).
  AsHeard(const SpeexMode* mode, int frame_size);
  ~AsHeard();
  AsHeard(const AsHeard&) = delete;
  AsHeard& operator=(const AsHeard&) = delete;

  // One record's payload, of `frames` frames.
  void record(const unsigned char* payload, int count, int frames);
  // What the decoded audio measures, as voxunpack-hl writes it (16-bit, clipped).
  const SpeechLevel& level() const { return meter_.level(); }
  // The largest magnitude the codec made before the clipping to 16 bits, in dBFS: by how much
  // the codec's overshoot passes what the samples can hold.
  double unclipped_peak_dbfs() const;
  // Starts again as a fresh decoder would, for records that do not follow the last ones.
  void restart() { speex_decoder_ctl(decoder_, SPEEX_RESET_STATE, nullptr); }
  // Also keeps the largest magnitude of each frame, before the clipping, in `peaks`.
  void keep_frame_peaks(std::vector<float>* peaks) { frame_peaks_ = peaks; }

 private:
  void* decoder_ = nullptr;
  SpeexBits bits_{};
  int frame_size_;
  std::array<float, MAX_FRAME_SAMPLES> decoded_{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame_{};
  float largest_ = 0;
  std::vector<float>* frame_peaks_ = nullptr;
  Meter meter_;
};
