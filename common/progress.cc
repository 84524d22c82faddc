// SPDX-License-Identifier: BSD-3-Clause
// The progress line: when it shows, what it says, and its erasure before the run goes on.
#include "common/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr double FIRST_AFTER = 2.0;  // seconds of the run before the line appears
constexpr double EVERY = 0.25;       // seconds between rewrites
constexpr int FRAMES_PER_LOOK = 16;  // frames between looks at the clock

timespec now() {
  timespec t{};
  // The monotonic clock keeps the intervals right when the system time is set during a run.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

double seconds_between(const timespec& a, const timespec& b) {
  // The nanosecond part may be negative: from 1.9 s to 2.1 s it is 1 - 0.8 = 0.2.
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

// Restarts the frame count but not started_, so the initial delay runs from construction, however
// often the input changes. `verb` is kept as a pointer and must outlive its use here.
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
  // last_ means nothing until the line has been shown, so the first showing skips this limit.
  if (on_screen_ && seconds_between(last_, t) < EVERY) return;
  last_ = t;
  show();
}

// "1:02:03", or "2:03" under an hour.
static void clock_text(double seconds, char* text, std::size_t size) {
  const auto s = static_cast<long long>(seconds);
  // 3723 s gives 1, 62 % 60 = 2 and 3: "1:02:03".
  if (s >= 3600) {
    std::snprintf(text, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, size, "%lld:%02lld", s / 60, s % 60);
  }
}

void Progress::show() {
  const double audio = static_cast<double>(frames_) * frame_seconds_;
  char time[32];
  clock_text(audio, time, sizeof time);
  const off_t at = size_ > 0 ? ftello(watched_) : -1;
  const std::string verb = verb_;
  std::vector<std::string> forms;
  // Also keeps share above zero for the division below. With 90 s decoded at a quarter of the
  // file, the length is 6:00.
  if (at > 0) {
    // The length from the share read so far: exact for PCM and records of one size, close
    // for compressed audio.
    const double share = std::min(1.0, static_cast<double>(at) / static_cast<double>(size_));
    char length[32];
    clock_text(audio / share, length, sizeof length);
    forms.push_back(verb + " " + time + " of " + length + " of audio (" +
                    std::to_string(static_cast<int>(100 * share)) + " % of the input)");
    forms.push_back(verb + " " + time + " of " + length + " of audio");
  }
  forms.push_back(verb + " " + time + " of audio");
  forms.push_back(time);
  // The width is asked anew each time, so a resized terminal is followed. One column stays free
  // against wrapping, and \033[K clears what a longer earlier line left behind.
  reporter_.display("\r%s\033[K", fitted(forms, terminal_columns(STDERR_FILENO) - 1).c_str());
  on_screen_ = true;
}

void Progress::end() {
  // The destructor calls this too; after an explicit end() it writes nothing.
  if (!on_screen_) return;
  reporter_.say(Said::display, "\r\033[K");
  on_screen_ = false;
}

int terminal_columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string fitted(const std::vector<std::string>& forms, int width) {
  for (const std::string& form : forms) {
    if (static_cast<int>(form.size()) <= width) return form;
  }
  // A terminal of one column gives width 0 and so an empty line; max keeps a negative width from
  // becoming a huge size_t.
  return forms.empty() ? std::string() : forms.back().substr(0, std::size_t(std::max(0, width)));
}
