// SPDX-License-Identifier: BSD-3-Clause
#include "platform/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

std::FILE* report_stream = nullptr;  // null: standard error
std::FILE* real_stderr = nullptr;    // standard error itself, once `stderr` names the prefixer
const char* subject = nullptr;       // the message that lines are about, or null
char last_line[1024] = "";           // the last line said, as it was given
bool line_open = false;              // a bit-rate display has left its line without a newline

std::FILE* sink() {
  if (report_stream != nullptr) return report_stream;
  return real_stderr != nullptr ? real_stderr : stderr;
}

// Whether a line is open after `text`: it ends in something shown after its last newline, or,
// with nothing but carriage returns after the text's last newline, or no newline at all, when
// one was `open` before.
bool leaves_line_open(const char* text, std::size_t length, bool open) {
  std::size_t at = length;
  for (; at > 0 && text[at - 1] != '\n'; --at) {
    if (text[at - 1] != '\r') return true;
  }
  return at == 0 && open;
}

// Writes `text` in one piece. Standard error has no buffer, so one call is one write. With a
// subject, each line that does not begin with it is prefixed "SUBJECT: " (after a leading
// carriage return, which the bit-rate display begins with).
void put(const char* text, std::size_t length) {
  if (length == 0) return;
  std::FILE* out = sink();
  // Whatever follows a bit-rate display starts on a line of its own; the next display only
  // returns to the start of the line.
  const bool close_line = line_open && text[0] != '\r';
  line_open = leaves_line_open(text, length, line_open);
  if (subject == nullptr) {
    if (close_line) {
      std::string closed = "\n";
      closed.append(text, length);
      std::fwrite(closed.data(), 1, closed.size(), out);
    } else {
      std::fwrite(text, 1, length, out);
    }
  } else {
    // Kept for the caller that repeats it (only runs with a subject ask).
    const std::size_t end = text[length - 1] == '\n' ? length - 1 : length;
    const std::size_t start = text[0] == '\r' ? 1 : 0;
    if (end > start) {
      const std::size_t n = std::min(end - start, sizeof last_line - 1);
      std::memcpy(last_line, text + start, n);
      last_line[n] = '\0';
    }
    // Prefixed in a buffer of its own: the bit-rate display says something every frame.
    static std::string prefixed;
    prefixed.clear();
    if (close_line) prefixed += '\n';
    const std::size_t name_length = std::strlen(subject);
    std::size_t at = 0;
    while (at < length) {
      std::size_t stop = at;
      while (stop < length && text[stop] != '\n') ++stop;
      std::size_t line = at;
      while (line < stop && text[line] == '\r') prefixed += text[line++];
      const bool named = stop - line > name_length &&
                         std::strncmp(text + line, subject, name_length) == 0 &&
                         text[line + name_length] == ':';
      if (!named && line < stop) prefixed.append(subject).append(": ");
      prefixed.append(text + line, stop - line);
      if (stop < length) prefixed += '\n';
      at = stop + 1;
    }
    std::fwrite(prefixed.data(), 1, prefixed.size(), out);
  }
  if (out != stderr && out != real_stderr) std::fflush(out);
}

// What the C library's `stderr` receives once it names the prefixer (the codec library's own
// notices): whole lines, each said as the programs' own are.
std::string pending_notice;

ssize_t write_notice(void*, const char* buffer, size_t size) {
  pending_notice.append(buffer, size);
  std::size_t newline;
  while ((newline = pending_notice.find('\n')) != std::string::npos) {
    put(pending_notice.data(), newline + 1);
    pending_notice.erase(0, newline + 1);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void set_report_subject(const char* name) { subject = name; }

const char* last_report_line() { return last_line; }

void prefix_library_notices() {
  if (real_stderr != nullptr) return;
  std::FILE* prefixer = fopencookie(nullptr, "w", {nullptr, write_notice, nullptr, nullptr});
  if (prefixer == nullptr) return;
  setvbuf(prefixer, nullptr, _IONBF, 0);
  real_stderr = stderr;
  stderr = prefixer;
}

void report(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof line) {
    put(line, static_cast<std::size_t>(n));
    return;
  }
  // Longer than the buffer (a very long file name): formatted again, whole.
  std::string longer(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  put(longer.data(), static_cast<std::size_t>(n));
}

void report_text(const char* text) { put(text, std::strlen(text)); }

void report_system_error(const char* name, int err) {
  report("%s: %s\n", name, std::strerror(err));
}

const char* display_name(const char* path, StandardStream dash_means) {
  if (!is_dash(path)) return path;
  return dash_means == StandardStream::input ? "standard input" : "standard output";
}

void report_read_error(const char* path, int err) {
  report("Error: cannot read %s: %s\n", display_name(path, StandardStream::input),
         std::strerror(err));
}

void report_write_error(const char* path, int err) {
  report("Error: cannot write %s: %s\n", display_name(path, StandardStream::output),
         std::strerror(err));
}

void report_copy_error(const char* path, int err) {
  report("Error: cannot make a temporary copy of %s: %s\n",
         display_name(path, StandardStream::input), std::strerror(err));
}

std::FILE* set_report_stream(std::FILE* stream) {
  std::FILE* previous = report_stream;
  report_stream = stream;
  line_open = false;
  return previous;
}
