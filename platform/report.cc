// SPDX-License-Identifier: BSD-3-Clause
#include "platform/report.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

namespace {

std::FILE* report_stream = nullptr;  // null: standard error

std::FILE* sink() { return report_stream != nullptr ? report_stream : stderr; }

// Writes `text` in one piece. Standard error has no buffer, so one call is one write.
void put(const char* text, std::size_t length) {
  std::FILE* out = sink();
  std::fwrite(text, 1, length, out);
  if (out != stderr) std::fflush(out);
}

}  // namespace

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
  // Longer than the buffer (a very long file name): printed in more than one write.
  va_start(args, format);
  std::vfprintf(sink(), format, args);
  va_end(args);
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

std::FILE* set_report_stream(std::FILE* stream) {
  std::FILE* previous = report_stream;
  report_stream = stream;
  return previous;
}
