// SPDX-License-Identifier: BSD-3-Clause
// How far a batch has come, on a terminal: after 2 s, one line, "Converted 1,234 of 5,000
// messages (25 %), about 3 min left", rewritten in place, cut to the terminal's width so that
// it never wraps, and cleared before any other text and before the totals.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/report.h"

class BatchProgress final : public HeldLine {
 public:
  // Shows nothing unless `shown`.
  explicit BatchProgress(bool shown);
  ~BatchProgress() override { clear(); }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // `done` of the `known` messages so far are done; shown when it is time.
  void update(long done, long known);
  void clear() override;

 private:
  bool shown_;
  bool on_screen_ = false;
  timespec started_{};
  timespec last_{};
};

// The line for `done` of `known` messages, `seconds` after the start, at most `width`
// characters long (shortened as needed).
std::string progress_text(long done, long known, double seconds, int width);
