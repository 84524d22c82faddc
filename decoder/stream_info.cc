// SPDX-License-Identifier: BSD-3-Clause
// --info: each input scanned into a summary, printed as a line of text or of JSON.
#include "decoder/stream_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exit_status.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/report.h"

namespace {

// The one JSON line of an input that could not be summarised: its name and why.
void print_json_error(std::FILE* out, const char* name, const char* error) {
  print_json_file(out, name);
  std::fputs(", \"error\": ", out);
  print_json_string(out, error);
  std::fputs("}\n", out);
}

// The summary of one input, or false after saying why there is none (with --json, in a line
// of its own on standard output too). Every line said about the input names it.
bool summarise(const DecoderSettings& settings, const char* path, StreamReporter& reporter,
               int& write_error) {
  reporter.set_subject(quoted_name(path));
  StreamHandle input = open_input(path, reporter, StreamBuffer::large);
  SummarySink sink;
  EngineResult result;
  if (input) {
    result = scan_stream(settings, input.get(), path, sink, reporter);
  } else {
    // Nothing was scanned, so the failure the reporter holds from the open attempt stands in as
    // the result; the JSON error line below takes its text from there.
    result.failure = reporter.failure();
  }
  // Cleared once the scan is over, so that a later report, such as the final one about standard
  // output, is not tied to this input.
  reporter.set_subject(std::string());
  struct stat st {};
  // The order of the tests matters: the handle is used only once it is known to be open. Standard
  // input gets no date, and a failed fstat just leaves the date out.
  const bool dated = input && !is_dash(path) && fstat(fileno(input.get()), &st) == 0;
  // The line is built here first and reaches standard output only through write_to. A failed input
  // without --json prints nothing into it.
  OneWriteLine line;
  if (result.ok) {
    print_stream_summary(line.stream(), path, sink.summary(), sink.rate(), sink.frame_size(),
                         settings.json, dated ? &st.st_mtim : nullptr, &sink.tones());
  } else if (settings.json) {
    print_json_error(line.stream(), path, result.failure.text.c_str());
  }
  const int err = line.write_to(stdout);
  // Zero means no error so far; a later failure must not replace the first, which is the one
  // reported at the end.
  if (write_error == 0) write_error = err;
  return result.ok;
}

}  // namespace

namespace {

// The tones heard, as the text line names them: " (busy tone 8.0 s, keys 1234#)", or "".
std::string heard_text(const ToneDetector* tones) {
  if (tones == nullptr) return std::string();
  std::string text;
  for (const auto& [kind, seconds] : tones->heard()) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s tone %.1f s", text.empty() ? "" : ", ", kind.c_str(),
                  seconds);
    text += part;
  }
  // The separator depends on whether a tone came first: "keys 12" alone, but "busy tone 8.0 s,
  // keys 12" after one.
  if (!tones->keys().empty()) text += (text.empty() ? "keys " : ", keys ") + tones->keys();
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

void print_tones_json(std::FILE* out, const std::vector<std::pair<std::string, double>>& tones,
                      const std::string& keys) {
  std::fputs("\"tones\": [", out);
  const char* separator = "";
  for (const auto& [kind, seconds] : tones) {
    // Kinds and keys are printed without JSON escaping, so they must hold no quote, backslash or
    // control character. The detector's fixed names and key characters hold none.
    std::fprintf(out, "%s{\"kind\": \"%s\", \"seconds\": %.1f}", separator, kind.c_str(), seconds);
    separator = ", ";
  }
  std::fprintf(out, "], \"dtmf\": \"%s\"", keys.c_str());
}

void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json, const struct timespec* modified,
                          const ToneDetector* tones) {
  const std::string when = modified != nullptr ? utc_time_text(*modified) : std::string();
  // The cast comes first so that the division keeps its fraction: 501 frames of 160 samples at
  // 8000 Hz give 10.02 s.
  const double seconds = static_cast<double>(summary.frames) * frame_size / rate;
  const double speech = static_cast<double>(summary.speech_frames) * frame_size / rate;
  // Relative to 16-bit full scale: a peak of 16384 gives about -6.0 dBFS. Zero has no logarithm;
  // the 0.0 is a filler that neither format prints.
  const double peak = summary.peak > 0 ? 20.0 * std::log10(summary.peak / 32768.0) : 0.0;
  const auto records = static_cast<unsigned long long>(summary.records);
  const auto skipped = static_cast<unsigned long long>(summary.skipped_bytes);
  const auto damaged = static_cast<unsigned long long>(summary.damaged_records);
  if (!json) {
    std::fprintf(out, "%s: %llu record%s, %.2f s, %.2f s of speech%s, ", quoted_name(name).c_str(),
                 records, records == 1 ? "" : "s", seconds, speech, heard_text(tones).c_str());
    if (summary.peak > 0) {
      std::fprintf(out, "peak %.1f dBFS, ", peak);
    } else {
      std::fputs("silent, ", out);
    }
    std::fprintf(out, "%llu bytes skipped, %llu damaged records", skipped, damaged);
    if (modified != nullptr) std::fprintf(out, ", modified %s", when.c_str());
    std::fputc('\n', out);
    return;
  }
  print_json_file(out, name);
  std::fprintf(out, ", \"records\": %llu, \"seconds\": %.2f, \"speech_seconds\": %.2f, ", records,
               seconds, speech);
  if (summary.peak > 0) {
    std::fprintf(out, "\"peak_dbfs\": %.1f, ", peak);
  } else {
    // Silence is null because 0.0 would read as a full-scale peak.
    std::fputs("\"peak_dbfs\": null, ", out);
  }
  // Without a detector the members are still written, as an empty list and an empty string.
  print_tones_json(
      out, tones != nullptr ? tones->heard() : std::vector<std::pair<std::string, double>>(),
      tones != nullptr ? tones->keys() : std::string());
  std::fputs(", ", out);
  std::fprintf(out, "\"skipped_bytes\": %llu, \"damaged_records\": %llu, ", skipped, damaged);
  if (modified != nullptr) {
    std::fprintf(out, "\"modified\": \"%s\"}\n", when.c_str());
  } else {
    std::fputs("\"modified\": null}\n", out);
  }
}

int run_stream_info(const DecoderSettings& settings, int count, char** paths) {
  StreamReporter reporter;
  reporter.set_repeat_limit(ARCHIVE_REPEAT_LIMIT);
  LibraryNotices notices;  // the codec library's notices name the message too
  // Declared after the reporter, the notices are destroyed before it, so the pointer they are
  // given does not outlive its target.
  notices.route_to(&reporter);
  int status = EXIT_DONE;
  int write_error = 0;  // the first line that could not be written
  for (int i = 0; i < count; ++i) {
    // One failure fixes the exit status, but the loop goes on to the remaining inputs.
    if (!summarise(settings, paths[i], reporter, write_error)) status = EXIT_FAILED;
  }
  // The flush brings out errors still hidden in stdio's buffer, and ferror those left from earlier
  // writes. Either one fails the run, even when every input was summarised.
  if (write_error != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // The first line's error is preferred, then errno; EIO covers a stream marked bad with errno
    // at zero.
    reporter.write_error("-", write_error != 0 ? write_error : errno != 0 ? errno : EIO);
    return EXIT_FAILED;
  }
  return status;
}
