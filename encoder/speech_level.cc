// SPDX-License-Identifier: BSD-3-Clause
// P.56's envelope and thresholds, and the span of active blocks that --trim keeps.
#include "encoder/speech_level.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double RATE = 8000;
constexpr double TIME_CONSTANT = 0.03;  // s, of the envelope
constexpr int HANGOVER = 1600;          // samples: 0.2 s
constexpr double MARGIN_DB = 15.9;
constexpr double FULL_SCALE = 32768;

// Threshold j: 2^(j - 15) of full scale, as a sample magnitude; a table, since every sample
// compares the envelope with two of them.
constexpr std::array<double, 15> THRESHOLD_TABLE = {1,   2,   4,    8,    16,   32,   64,   128,
                                                    256, 512, 1024, 2048, 4096, 8192, 16384};
double threshold(int j) { return THRESHOLD_TABLE[static_cast<std::size_t>(j)]; }

}  // namespace

// A threshold's activity is counted per pause, not per sample: the envelope is above it, or
// below it for at most the hangover (P.56's hangover counter), so only what a pause lasts past
// the hangover is inactive. Each sample then costs as many steps as thresholds the envelope
// crosses, almost always none.
SpeechLevel::SpeechLevel() : gain_(std::exp(-1.0 / (RATE * TIME_CONSTANT))) {
  pause_start_.fill(-HANGOVER);  // silence at the start is no speech
}

void SpeechLevel::end_pause(int j) {
  const std::int64_t pause = samples_ - pause_start_[j];
  if (pause > HANGOVER) inactive_[j] += pause - HANGOVER;
}

// The loop keeps its state in locals, and the energy in an integer (exact), since every
// sample of --tam passes here.
void SpeechLevel::add(const std::int16_t* samples, int count) {
  const double keep = gain_;
  const double take = 1 - gain_;
  double p = p_;
  double q = q_;
  std::int64_t energy = 0;
  int peak = peak_;
  const std::int64_t start = samples_;
  // The thresholds next to the envelope: the one it must reach to go up, the one under which
  // it goes down.
  double up = above_ < THRESHOLDS ? threshold(above_) : HUGE_VAL;
  double down = above_ > 0 ? threshold(above_ - 1) : -HUGE_VAL;
  for (int i = 0; i < count; ++i) {
    const int x = samples[i];
    const int magnitude = x < 0 ? -x : x;
    energy += x * x;
    peak = magnitude > peak ? magnitude : peak;
    p = keep * p + take * magnitude;
    q = keep * q + take * p;
    if (q >= up || q < down) {
      samples_ = start + i;
      while (above_ < THRESHOLDS && q >= threshold(above_)) end_pause(above_++);
      while (above_ > 0 && q < threshold(above_ - 1)) pause_start_[--above_] = samples_;
      up = above_ < THRESHOLDS ? threshold(above_) : HUGE_VAL;
      down = above_ > 0 ? threshold(above_ - 1) : -HUGE_VAL;
    }
  }
  samples_ = start + count;
  p_ = p;
  q_ = q;
  peak_ = peak;
  energy_ += static_cast<double>(energy);
}

bool SpeechLevel::level_db(double& level) const {
  std::int64_t active = 0;
  return measure(level, active);
}

double SpeechLevel::active_seconds() const {
  double level = 0;
  std::int64_t active = 0;
  return measure(level, active) ? static_cast<double>(active) / 8000.0 : 0.0;
}

bool SpeechLevel::measure(double& level, std::int64_t& found_active) const {
  if (energy_ <= 0) return false;
  // The level is where the active level exceeds its threshold by the margin: between the
  // last threshold above the margin and the first at or below it.
  double previous_active = 0;
  double previous_excess = 0;
  for (int j = 0; j < THRESHOLDS; ++j) {
    std::int64_t inactive = inactive_[j];
    if (j >= above_ && samples_ - pause_start_[j] > HANGOVER) {
      inactive += samples_ - pause_start_[j] - HANGOVER;  // the pause still going on
    }
    const std::int64_t active = samples_ - inactive;
    if (active <= 0) break;
    found_active = active;
    const double active_db = 10 * std::log10(energy_ / static_cast<double>(active));
    const double excess = active_db - 20 * std::log10(threshold(j));
    if (excess <= MARGIN_DB) {
      if (j == 0) {
        level = active_db;
      } else {
        const double t = (previous_excess - MARGIN_DB) / (previous_excess - excess);
        level = previous_active + t * (active_db - previous_active);
      }
      level -= 20 * std::log10(FULL_SCALE);
      return true;
    }
    previous_active = active_db;
    previous_excess = excess;
  }
  // Above the margin at every threshold crossed: the last active level.
  level = previous_active - 20 * std::log10(FULL_SCALE);
  return previous_active != 0;
}

bool SpeechLevel::peak_dbfs(double& peak) const {
  if (peak_ == 0) return false;
  peak = 20 * std::log10(peak_ / FULL_SCALE);
  return true;
}

void SpeechSpan::end_block() {
  if (!started_) {
    first_.fill(-1);
    started_ = true;
  }
  const double mean = energy_ / BLOCK;
  const double db = mean > 0 ? 10 * std::log10(mean / (32768.0 * 32768.0)) : -LEVELS;
  const auto bin = static_cast<std::size_t>(std::min(LEVELS - 1.0, std::max(0.0, -db)));
  ++count_[bin];
  if (first_[bin] < 0) first_[bin] = blocks_;
  last_[bin] = blocks_;
  ++blocks_;
  energy_ = 0;
  filled_ = 0;
}

void SpeechSpan::add(const std::int16_t* samples, int count) {
  while (count > 0) {
    const int run = std::min(count, BLOCK - filled_);
    std::int64_t energy = 0;
    for (int i = 0; i < run; ++i) energy += samples[i] * samples[i];
    energy_ += static_cast<double>(energy);
    filled_ += run;
    samples += run;
    count -= run;
    if (filled_ == BLOCK) end_block();
  }
}

bool SpeechSpan::silence(double level_db, double& before, double& after) const {
  if (blocks_ == 0) return false;
  const int floor_bin = noise_floor_bin(count_, static_cast<std::uint64_t>(blocks_));
  // Active: well above the floor or no more than 20 dB below the speech level, so that quiet
  // music stays and a breath over a noisy line too; and above -70 dBFS, so that dither over
  // digital silence is none.
  const double threshold =
      std::max(std::min(-floor_bin + ACTIVE_ABOVE_FLOOR_DB, level_db - 20.0), -70.0);
  std::int64_t first = blocks_;
  std::int64_t last = -1;
  for (int bin = 0; bin < LEVELS; ++bin) {
    if (-bin < threshold || count_[static_cast<std::size_t>(bin)] == 0) continue;
    first = std::min(first, first_[static_cast<std::size_t>(bin)]);
    last = std::max(last, last_[static_cast<std::size_t>(bin)]);
  }
  if (last < 0) return false;
  before = static_cast<double>(first) * BLOCK / 8000;
  after = static_cast<double>(blocks_ - 1 - last) * BLOCK / 8000;
  return true;
}
