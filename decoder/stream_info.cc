// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/stream_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/report.h"

void SummarySink::start(int rate, int channels, int frame_size) {
  (void)channels;
  summary_ = StreamSummary();
  rate_ = rate;
  frame_size_ = frame_size;
}

bool SummarySink::damaged(bool error) {
  (void)error;
  ++summary_.damaged_records;
  return true;
}

void SummarySink::frame(const std::int16_t* samples, int count) {
  // SPEECH_LEVEL_DBFS as a sample value, 32768 * 10^(-40 / 20), and squared: the threshold of
  // the mean square.
  constexpr double speech_level = 327.68;
  static_assert(SPEECH_LEVEL_DBFS == -40.0, "speech_level follows SPEECH_LEVEL_DBFS");
  constexpr double speech_energy = speech_level * speech_level;
  // In the form the compiler turns into vector instructions: 16-bit extremes, and each square
  // (at most 2^30) split into its part above and below 2^10, summed in 32 bits, which cannot
  // overflow for the 2000 samples of the largest frame. Exact.
  std::int16_t low = 0;
  std::int16_t high = 0;
  std::uint32_t upper = 0;
  std::uint32_t lower = 0;
  for (int i = 0; i < count; ++i) {
    const std::int16_t v = samples[i];
    low = std::min(low, v);
    high = std::max(high, v);
    const auto square = static_cast<std::uint32_t>(v * v);
    upper += square >> 10;
    lower += square & 1023;
  }
  const std::uint64_t energy = (static_cast<std::uint64_t>(upper) << 10) + lower;
  const int peak =
      std::max(summary_.peak, std::max(-static_cast<int>(low), static_cast<int>(high)));
  summary_.peak = peak;
  ++summary_.frames;
  if (static_cast<double>(energy) > speech_energy * count) ++summary_.speech_frames;
}

namespace {

// The length of the UTF-8 sequence at `p` (at most `n` bytes), or 0 when the byte there starts
// none: ASCII is 1.
int utf8_length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int more = 0;
  unsigned min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(more) >= n) return 0;
  unsigned code = c & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return more + 1;
}

// Whether `name` is valid UTF-8.
bool is_utf8(const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t n = std::strlen(name);
  while (n > 0) {
    const int k = utf8_length(p, n);
    if (k == 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
// that is not UTF-8 written as U+FFFD, so that the line always parses.
void print_json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const unsigned char c = *p;
    const int k = utf8_length(p, n);
    if (k == 0) {
      std::fputs("\\ufffd", out);
    } else if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
    } else {
      std::fwrite(p, 1, static_cast<std::size_t>(k), out);
    }
    const std::size_t step = k == 0 ? 1 : static_cast<std::size_t>(k);
    p += step;
    n -= step;
  }
  std::fputc('"', out);
}

// The "file" member of a JSON line, and "file_hex" with the name's exact bytes when it is not
// UTF-8, so that such a name can still be found.
void print_json_file(std::FILE* out, const char* name) {
  std::fputs("{\"file\": ", out);
  print_json_string(out, name);
  if (!is_utf8(name)) {
    std::fputs(", \"file_hex\": \"", out);
    for (const char* c = name; *c != '\0'; ++c) {
      std::fprintf(out, "%02x", static_cast<unsigned char>(*c));
    }
    std::fputc('"', out);
  }
}

// The one JSON line of an input that could not be summarised: its name and what was said.
void print_json_error(std::FILE* out, const char* name, const char* error) {
  if (std::strncmp(error, "Error: ", 7) == 0) error += 7;
  print_json_file(out, name);
  std::fputs(", \"error\": ", out);
  print_json_string(out, error);
  std::fputs("}\n", out);
}

// The summary of one input, or false after reporting why there is none (with --json, in a
// line of its own on standard output too).
bool summarise(const DecoderSettings& settings, const char* path) {
  const std::string shown = quoted_name(path);
  set_report_subject(shown.c_str());
  StreamHandle input = open_input(path, StreamBuffer::large);
  bool ok = static_cast<bool>(input);
  SummarySink sink;
  if (ok) {
    // Each input is decoded as a run of its own would decode it: its packet-loss draws start
    // where an unseeded generator starts.
    std::srand(1);
    ok = scan_stream(settings, input.get(), path, sink);
  }
  set_report_subject(nullptr);
  if (ok) {
    print_stream_summary(stdout, path, sink.summary(), sink.rate(), sink.frame_size(),
                         settings.json);
  } else if (settings.json) {
    print_json_error(stdout, path, last_report_line());
  }
  return ok;
}

}  // namespace

std::string quoted_name(const char* name) {
  bool plain = true;
  for (const char* c = name; *c != '\0' && plain; ++c) {
    plain = static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F;
  }
  if (plain && is_utf8(name)) return name;
  // The shell-escape style of GNU ls: quoted runs, and $'\NNN' for each other byte.
  std::string out;
  bool in_quotes = false;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t n = std::strlen(name);
  while (n > 0) {
    const int k = utf8_length(p, n);
    const bool printable = k > 1 || (k == 1 && *p >= 0x20 && *p != 0x7F);
    if (printable) {
      if (!in_quotes) out += '\'';
      in_quotes = true;
      if (*p == '\'') {
        out += "'\\''";
      } else {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(k));
      }
    } else {
      if (in_quotes) out += '\'';
      in_quotes = false;
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "$'\\%03o'", *p);
      out += escaped;
    }
    const std::size_t step = printable ? static_cast<std::size_t>(k) : 1;
    p += step;
    n -= step;
  }
  if (in_quotes) out += '\'';
  return out;
}

void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json) {
  const double seconds = static_cast<double>(summary.frames) * frame_size / rate;
  const double speech = static_cast<double>(summary.speech_frames) * frame_size / rate;
  const double peak = summary.peak > 0 ? 20.0 * std::log10(summary.peak / 32768.0) : 0.0;
  const auto records = static_cast<unsigned long long>(summary.records);
  const auto skipped = static_cast<unsigned long long>(summary.skipped_bytes);
  const auto damaged = static_cast<unsigned long long>(summary.damaged_records);
  if (!json) {
    std::fprintf(out, "%s: %llu record%s, %.2f s, %.2f s of speech, ", quoted_name(name).c_str(),
                 records, records == 1 ? "" : "s", seconds, speech);
    if (summary.peak > 0) {
      std::fprintf(out, "peak %.1f dBFS, ", peak);
    } else {
      std::fputs("silent, ", out);
    }
    std::fprintf(out, "%llu bytes skipped, %llu damaged records\n", skipped, damaged);
    return;
  }
  print_json_file(out, name);
  std::fprintf(out, ", \"records\": %llu, \"seconds\": %.2f, \"speech_seconds\": %.2f, ", records,
               seconds, speech);
  if (summary.peak > 0) {
    std::fprintf(out, "\"peak_dbfs\": %.1f, ", peak);
  } else {
    std::fputs("\"peak_dbfs\": null, ", out);
  }
  std::fprintf(out, "\"skipped_bytes\": %llu, \"damaged_records\": %llu}\n", skipped, damaged);
}

int run_stream_info(const DecoderSettings& settings, int count, char** paths) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    if (!summarise(settings, paths[i])) status = 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_write_error("-", errno != 0 ? errno : EIO);
    return 1;
  }
  return status;
}
