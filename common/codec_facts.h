// SPDX-License-Identifier: BSD-3-Clause
// Facts of the codec both programs are built with.
#pragma once

// The largest frame either program hands around, in samples (all channels together).
constexpr int MAX_FRAME_SAMPLES = 2000;

// The rate each codec mode works at, by mode id (narrowband, wideband, ultra-wideband).
constexpr int MODE_RATE[] = {8000, 16000, 32000};

// The codec library's own version string.
const char* speex_version();

// Destroys a decoder state that a unique_ptr holds.
struct DecoderStateDeleter {
  void operator()(void* state) const;
};
