// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/stream_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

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

// `text` as the inside of a JSON string: quotes, backslashes and control characters escaped.
void print_json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (c < 0x20) {
      std::fprintf(out, "\\u%04x", c);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

// The summary of one input, or false after reporting why there is none.
bool summarise(const DecoderSettings& settings, const char* path) {
  StreamHandle input = open_input(path, StreamBuffer::large);
  if (!input) return false;
  // Each input is decoded as a run of its own would decode it: its packet-loss draws start
  // where an unseeded generator starts.
  std::srand(1);
  SummarySink sink;
  if (!scan_stream(settings, input.get(), path, sink)) return false;
  print_stream_summary(stdout, path, sink.summary(), sink.rate(), sink.frame_size(), settings.json);
  return true;
}

}  // namespace

void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json) {
  const double seconds = static_cast<double>(summary.frames) * frame_size / rate;
  const double speech = static_cast<double>(summary.speech_frames) * frame_size / rate;
  const double peak = summary.peak > 0 ? 20.0 * std::log10(summary.peak / 32768.0) : 0.0;
  const auto records = static_cast<unsigned long long>(summary.records);
  const auto skipped = static_cast<unsigned long long>(summary.skipped_bytes);
  const auto damaged = static_cast<unsigned long long>(summary.damaged_records);
  if (!json) {
    std::fprintf(out, "%s: %llu record%s, %.2f s, %.2f s of speech, ", name, records,
                 records == 1 ? "" : "s", seconds, speech);
    if (summary.peak > 0) {
      std::fprintf(out, "peak %.1f dBFS, ", peak);
    } else {
      std::fputs("silent, ", out);
    }
    std::fprintf(out, "%llu bytes skipped, %llu damaged records\n", skipped, damaged);
    return;
  }
  std::fputs("{\"file\": ", out);
  print_json_string(out, name);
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
