// SPDX-License-Identifier: BSD-3-Clause
// The batch's progress line: counts, share and the time left, from the messages done so far.
#include "decoder/batch_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "common/progress.h"

namespace {

constexpr double FIRST_SHOWN_S = 2.0;  // a batch shorter than this shows nothing
constexpr double REDRAWN_S = 0.25;

double since(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - then.tv_sec) + (now.tv_nsec - then.tv_nsec) / 1e9;
}

// "about 3 min left", from the pace so far.
std::string time_left(long done, long known, double seconds) {
  if (done <= 0 || known <= done) return "";
  const double left = seconds / static_cast<double>(done) * static_cast<double>(known - done);
  if (left < 90) return "about " + std::to_string(std::lround(std::max(1.0, left))) + " s left";
  if (left < 90 * 60) return "about " + std::to_string(std::lround(left / 60)) + " min left";
  return "about " + std::to_string(std::lround(left / 3600)) + " h left";
}

}  // namespace

std::string progress_text(long done, long known, double seconds, int width) {
  const std::string done_text = with_thousands(static_cast<std::uint64_t>(done));
  const std::string known_text = with_thousands(static_cast<std::uint64_t>(known));
  const std::string of = done_text + " of " + known_text + " messages";
  const std::string share =
      known > 0 ? " (" + std::to_string(done * 100 / known) + " %)" : std::string();
  const std::string left = time_left(done, known, seconds);
  // The longest form that fits: the time left goes first, then the share, then the words.
  return fitted({"Converted " + of + share + (left.empty() ? "" : ", " + left),
                 "Converted " + of + share, "Converted " + of, done_text + "/" + known_text},
                width);
}

BatchProgress::BatchProgress(bool shown) : shown_(shown) {
  clock_gettime(CLOCK_MONOTONIC, &started_);
  last_ = started_;
}

void BatchProgress::update(long done, long known) {
  if (!shown_) return;
  const double seconds = since(started_);
  if (seconds < FIRST_SHOWN_S || (on_screen_ && since(last_) < REDRAWN_S)) return;
  clock_gettime(CLOCK_MONOTONIC, &last_);
  // One column short of the width: a line that fills it would wrap on some terminals.
  const std::string line =
      "\r" + progress_text(done, known, seconds, terminal_columns(STDERR_FILENO) - 1) + "\033[K";
  on_screen_ = write(STDERR_FILENO, line.data(), line.size()) > 0;
}

void BatchProgress::clear() {
  if (!on_screen_) return;
  on_screen_ = false;
  static constexpr char ERASE[] = "\r\033[K";
  if (write(STDERR_FILENO, ERASE, sizeof ERASE - 1) < 0) return;
}
