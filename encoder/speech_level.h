// SPDX-License-Identifier: BSD-3-Clause
// The active speech level of 8000 Hz audio by ITU-T P.56 method B, and its peak: what callers
// will hear of an announcement, measured as it is encoded.
#pragma once

#include <array>
#include <cstdint>

#include "common/noise_floor.h"

class SpeechLevel {
 public:
  SpeechLevel();

  // Takes `count` more samples.
  void add(const std::int16_t* samples, int count);

  // The active speech level in dB relative to the power of a full-scale square wave (a
  // full-scale sine is -3.0 dB). False when there is no speech to measure (silence).
  bool level_db(double& level) const;

  // The seconds of active speech (at 8000 Hz) at the threshold where the level is found: under
  // MIN_ACTIVE_SECONDS the level means little (a click, a beep).
  double active_seconds() const;
  static constexpr double MIN_ACTIVE_SECONDS = 0.5;

  // The largest magnitude, in dB relative to full scale; false for silence.
  bool peak_dbfs(double& peak) const;

  // Whether a sample reached full scale.
  bool reaches_full_scale() const { return peak_ >= 32767; }

 private:
  static constexpr int THRESHOLDS = 15;
  void end_pause(int j);
  // The level and, through `active`, the active samples where it is found.
  bool measure(double& level, std::int64_t& active) const;

  double gain_;  // of the envelope's one-pole filters
  double p_ = 0;
  double q_ = 0;
  double energy_ = 0;
  std::int64_t samples_ = 0;
  int peak_ = 0;
  int above_ = 0;  // how many thresholds the envelope reaches: 0 to THRESHOLDS
  // Per threshold: where the envelope last fell below it (while it stays below), and the
  // samples found inactive so far, those of each pause past the hangover.
  std::array<std::int64_t, THRESHOLDS> pause_start_{};
  std::array<std::int64_t, THRESHOLDS> inactive_{};
};

// Where the speech of 8000 Hz audio begins and ends: the first and the last 20 ms block that
// is active, well above the recording's own noise floor (the level at or below which its
// quietest tenth of blocks lie) or not far below its speech level, so that a first soft
// syllable counts. Memory stays the same for any length.
class SpeechSpan {
 public:
  static constexpr int BLOCK = 160;  // samples: 20 ms
  void add(const std::int16_t* samples, int count);
  // With the speech level `level_db` (as SpeechLevel gives it): the seconds before the first
  // active block and after the last. False when no block is active.
  bool silence(double level_db, double& before, double& after) const;
  // The seconds taken so far.
  double seconds() const { return static_cast<double>(blocks_ * BLOCK + filled_) / 8000; }

 private:
  void end_block();
  static constexpr int LEVELS = LEVEL_BINS;  // block levels in 1 dB steps, 0 to -127 dBFS
  std::array<std::uint64_t, LEVELS> count_{};
  std::array<std::int64_t, LEVELS> first_{};  // the first block at each level, or -1
  std::array<std::int64_t, LEVELS> last_{};
  std::int64_t blocks_ = 0;
  double energy_ = 0;  // of the block in progress
  int filled_ = 0;
  bool started_ = false;
};
