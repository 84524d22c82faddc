// SPDX-License-Identifier: BSD-3-Clause
// How far a long run has come, on a terminal: one line, rewritten in place, that a run shows
// only when it lasts more than about 2 s and standard error is a terminal, so that logs and
// pipes get exactly the lines they always did.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/frame_hook.h"
#include "platform/report.h"

class Progress final : public FrameHook {
 public:
  // Shows nothing unless `shown`: progress_wanted() says whether it is.
  Progress(Reporter& reporter, bool shown);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() override { end(); }

  // What the line counts from now on: "VERB 1:02:03 of audio (21 % of the input)", the audio
  // in frames of `frame_seconds` each, and the share from where `watched` stands in its file
  // (left out when it is no regular file, or null).
  void watch(const char* verb, std::FILE* watched, double frame_seconds);
  void after_frame(void* codec_state) override;
  // The hook for a frame loop: this, or null when nothing is shown (a loop without one costs
  // nothing).
  FrameHook* hook() { return shown_ ? this : nullptr; }
  // Erases the line, when one is shown.
  void end();

 private:
  void show();
  Reporter& reporter_;
  bool shown_;
  bool on_screen_ = false;
  const char* verb_ = "";
  std::FILE* watched_ = nullptr;
  std::int64_t size_ = 0;  // of the watched file; 0: unknown
  double frame_seconds_ = 0;
  std::int64_t frames_ = 0;
  timespec started_{};
  timespec last_{};
};

// Whether a single run shows progress: standard error is a terminal, and neither --quiet nor
// -V (whose display has the line) was given.
bool progress_wanted(bool quiet, bool verbose);

// The columns of the terminal at `fd`, or 80 when it tells none.
int terminal_columns(int fd);
// The first of `forms` (longest first) that fits in `width` characters, or the last cut to it:
// a progress line that never wraps.
std::string fitted(const std::vector<std::string>& forms, int width);
