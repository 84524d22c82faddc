// SPDX-License-Identifier: BSD-3-Clause
// How a greeting's records are decoded again as they are written, and what is kept of each
// frame for --limit's second look.
#include "encoder/as_heard.h"

#include <algorithm>
#include <cmath>

AsHeard::AsHeard(const SpeexMode* mode, int frame_size)
    : decoder_(speex_decoder_init(mode)), frame_size_(std::min(frame_size, MAX_FRAME_SAMPLES)) {
  int enhancement = 1;  // as voxunpack-hl decodes by default
  speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &enhancement);
  speex_bits_init(&bits_);
}

AsHeard::~AsHeard() {
  speex_bits_destroy(&bits_);
  speex_decoder_destroy(decoder_);
}

namespace {

// floor(.5 + v) for v within the 16-bit range, without a call: shifted to be positive, the
// truncation is the floor, and the double holds every sum exactly.
std::int16_t round_half_up(float v) {
  return static_cast<std::int16_t>(static_cast<int>(static_cast<double>(v) + 32768.5) - 32768);
}

}  // namespace

void AsHeard::record(const unsigned char* payload, int count, int frames) {
  speex_bits_read_from(&bits_, reinterpret_cast<const char*>(payload), count);
  for (int i = 0; i < frames; ++i) {
    // The float decode, and its samples made 16-bit as speex_decode_int makes them.
    if (speex_decode(decoder_, &bits_, decoded_.data()) != 0) break;
    float frame_largest = 0;
    for (int k = 0; k < frame_size_; ++k) {
      const float v = decoded_[static_cast<std::size_t>(k)];
      frame_largest = std::max(frame_largest, std::fabs(v));
      frame_[static_cast<std::size_t>(k)] = v > 32767.f    ? std::int16_t{32767}
                                            : v < -32768.f ? std::int16_t{-32768}
                                                           : round_half_up(v);
    }
    largest_ = std::max(largest_, frame_largest);
    if (frame_peaks_ != nullptr) frame_peaks_->push_back(frame_largest);
    meter_.add(frame_.data(), frame_size_);
  }
}

double AsHeard::unclipped_peak_dbfs() const {
  return largest_ > 0 ? 20 * std::log10(largest_ / 32768.0) : -200.0;
}
