// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/speech_level.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double RATE = 8000;
constexpr double TIME_CONSTANT = 0.03;  // s, of the envelope
constexpr int HANGOVER = 1600;          // samples: 0.2 s
constexpr double MARGIN_DB = 15.9;
constexpr double FULL_SCALE = 32768;

// Threshold j: 2^(j - 15) of full scale, as a sample magnitude.
double threshold(int j) { return std::ldexp(1.0, j); }

}  // namespace

SpeechLevel::SpeechLevel() : gain_(std::exp(-1.0 / (RATE * TIME_CONSTANT))) {}

void SpeechLevel::add(const std::int16_t* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const int x = samples[i];
    const double magnitude = std::abs(x);
    energy_ += static_cast<double>(x) * x;
    if (std::abs(x) > peak_) peak_ = std::abs(x);
    p_ = gain_ * p_ + (1 - gain_) * magnitude;
    q_ = gain_ * q_ + (1 - gain_) * p_;
    for (int j = 0; j < THRESHOLDS; ++j) {
      if (q_ >= threshold(j)) {
        ++active_[j];
        hangover_[j] = 0;
      } else if (hangover_[j] < HANGOVER) {
        ++active_[j];
        ++hangover_[j];
      }
    }
  }
  samples_ += count;
}

bool SpeechLevel::level_db(double& level) const {
  if (energy_ <= 0) return false;
  // The level is where the active level exceeds its threshold by the margin: between the
  // last threshold above the margin and the first at or below it.
  double previous_active = 0;
  double previous_excess = 0;
  for (int j = 0; j < THRESHOLDS; ++j) {
    if (active_[j] == 0) break;
    const double active = 10 * std::log10(energy_ / static_cast<double>(active_[j]));
    const double excess = active - 20 * std::log10(threshold(j));
    if (excess <= MARGIN_DB) {
      if (j == 0) {
        level = active;
      } else {
        const double t = (previous_excess - MARGIN_DB) / (previous_excess - excess);
        level = previous_active + t * (active - previous_active);
      }
      level -= 20 * std::log10(FULL_SCALE);
      return true;
    }
    previous_active = active;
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
