// SPDX-License-Identifier: BSD-3-Clause
// The limiter's look-ahead gain curve: a ramp down before each peak, a hold, and a release.
#include "encoder/peak_limiter.h"

#include <cmath>

#include "encoder/pcm_input.h"

// The gain of a sample is the mean of the released gains over the LOOK_AHEAD samples up to it,
// and each released gain is at most the smallest gain any of the next LOOK_AHEAD samples
// needs. So every gain in the mean is at most what the sample needs: the ramp reaches each
// peak's gain by the peak, and no sample passes the ceiling.
PeakLimiter::PeakLimiter(double ceiling)
    : ceiling_(ceiling), recovery_(1 - std::exp(-1.0 / (8000 * RELEASE_SECONDS))) {
  released_.fill(1);
}

std::int16_t PeakLimiter::push(double sample) {
  const int at = at_;
  at_ = at_ + 1 == LOOK_AHEAD ? 0 : at_ + 1;
  const double magnitude = std::fabs(sample);
  if (magnitude > largest_) largest_ = magnitude;
  double ceiling = ceiling_;
  if (lowered_ != nullptr) {
    const std::size_t frame = first_frame_ + static_cast<std::size_t>(pushed_ / FRAME);
    if (frame < lowered_->size()) ceiling *= (*lowered_)[frame];
  }
  const double needed = magnitude > ceiling ? ceiling / magnitude : 1.0;

  // The running minimum of the needed gains over the last LOOK_AHEAD samples, the newest
  // among them.
  if (queue_size_ > 0 && queue_[queue_head_] == at) {  // leaves the window
    queue_head_ = queue_head_ + 1 == LOOK_AHEAD ? 0 : queue_head_ + 1;
    --queue_size_;
  }
  while (queue_size_ > 0) {
    const int back = (queue_head_ + queue_size_ - 1) % LOOK_AHEAD;
    if (needed_[queue_[back]] > needed) {
      --queue_size_;
    } else {
      break;
    }
  }
  needed_[at] = needed;
  queue_[(queue_head_ + queue_size_) % LOOK_AHEAD] = at;
  ++queue_size_;
  const double lowest = needed_[queue_[queue_head_]];

  // The gain falls at once to what is needed and comes back with the release.
  release_ += (1 - release_) * recovery_;
  if (lowest < release_) release_ = lowest;
  released_sum_ += release_ - released_[at];
  released_[at] = release_;
  const double gain = released_sum_ / LOOK_AHEAD;

  // The sample LOOK_AHEAD - 1 back sits where the next one will go.
  const double out = delayed_[at_] * gain;
  delayed_[at] = sample;
  if (++pushed_ > DELAY) {
    if (gain < smallest_gain_) smallest_gain_ = gain;
    if (gain < 0.98855) ++limited_;  // -0.1 dB
  }
  return to_int16(out);
}

double PeakLimiter::deepest_reduction_db() const { return -20 * std::log10(smallest_gain_); }
