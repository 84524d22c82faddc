// SPDX-License-Identifier: BSD-3-Clause
#include "common/progress.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double FIRST_AFTER = 2.0;  // seconds of the run before the line appears
constexpr double EVERY = 0.25;       // seconds between rewrites
constexpr int FRAMES_PER_LOOK = 16;  // frames between looks at the clock

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

double seconds_between(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

}  // namespace

bool progress_wanted(bool quiet, bool verbose) {
  return !quiet && !verbose && isatty(STDERR_FILENO) == 1;
}

Progress::Progress(Reporter& reporter, bool shown) : reporter_(reporter), shown_(shown) {
  if (shown_) started_ = now();
}

void Progress::watch(const char* verb, std::FILE* watched, double frame_seconds) {
  verb_ = verb;
  watched_ = watched;
  frame_seconds_ = frame_seconds;
  frames_ = 0;
  size_ = 0;
  struct stat st {};
  if (watched != nullptr && fstat(fileno(watched), &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = st.st_size;
  }
}

void Progress::after_frame(void*) {
  if (!shown_ || ++frames_ % FRAMES_PER_LOOK != 0) return;
  const timespec t = now();
  if (seconds_between(started_, t) < FIRST_AFTER) return;
  if (on_screen_ && seconds_between(last_, t) < EVERY) return;
  last_ = t;
  show();
}

void Progress::show() {
  const auto audio = static_cast<long long>(static_cast<double>(frames_) * frame_seconds_);
  char time[32];
  if (audio >= 3600) {
    std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", audio / 3600, audio / 60 % 60,
                  audio % 60);
  } else {
    std::snprintf(time, sizeof time, "%lld:%02lld", audio / 60, audio % 60);
  }
  const off_t at = size_ > 0 ? ftello(watched_) : -1;
  if (at >= 0) {
    const auto percent =
        static_cast<int>(100.0 * static_cast<double>(at) / static_cast<double>(size_));
    reporter_.display("\r%s %s of audio (%d %% of the input)\033[K", verb_, time,
                      percent > 100 ? 100 : percent);
  } else {
    reporter_.display("\r%s %s of audio\033[K", verb_, time);
  }
  on_screen_ = true;
}

void Progress::end() {
  if (!on_screen_) return;
  reporter_.say(Said::display, "\r\033[K");
  on_screen_ = false;
}
