// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/as_heard.h"

#include <algorithm>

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

void AsHeard::record(const unsigned char* payload, int count, int frames) {
  speex_bits_read_from(&bits_, reinterpret_cast<const char*>(payload), count);
  for (int i = 0; i < frames; ++i) {
    if (speex_decode_int(decoder_, &bits_, frame_.data()) != 0) break;
    meter_.add(frame_.data(), frame_size_);
  }
}
