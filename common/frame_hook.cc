// SPDX-License-Identifier: BSD-3-Clause
// The -V bit-rate display.
#include "common/frame_hook.h"

// Rewrites one line through a leading carriage return; quiet outranks the average, and trailing
// blanks cover leftovers of longer text.
void show_bitrate(Reporter& reporter, int bitrate, int average, bool quiet) {
  if (quiet) {
    reporter.say(Said::display, "\r");
  } else if (average >= 0) {
    reporter.display("\rBitrate is use: %d bps  (average %d bps)   ", bitrate, average);
  } else {
    reporter.display("\rBitrate is use: %d bps     ", bitrate);
  }
}
