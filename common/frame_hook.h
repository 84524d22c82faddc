// SPDX-License-Identifier: BSD-3-Clause
// What both programs' frame loops call once per codec frame: the bit-rate display of -V hangs
// there, and any other display of how far a run has come can.
#pragma once

#include "platform/report.h"

class FrameHook {
 public:
  virtual ~FrameHook() = default;
  // A frame was coded; `codec_state` is the encoder's or decoder's state.
  virtual void after_frame(void* codec_state) = 0;
};

// The -V display of one frame: "\rBitrate is use: B bps", with "  (average A bps)" when
// `average` is not negative, on a line that each frame rewrites; with `quiet`, only the
// carriage return.
void show_bitrate(Reporter& reporter, int bitrate, int average, bool quiet);
