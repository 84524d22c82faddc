// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/stream_info.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/platform.h"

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

// The summary of one input, or 1 after reporting why there is none.
int summarise(const DecoderSettings& options, const char* path) {
  StreamHandle input = open_input(path, StreamBuffer::large);
  if (!input) return 1;
  VoiceInput voice{input.get(), {}, 0, 0};
  if (check_voice_input(voice, path) != 0) return 1;

  DecoderSettings settings = options;  // the set-up fills in rate and channels afresh
  settings.quiet = true;
  settings.verbose = false;
  SpeexDecoding codec;
  if (!setup_decoder(settings, codec)) {
    std::fputs("This doesn't look like a Speex file\n", stderr);
    return 1;
  }
  // Each input is decoded as a run of its own would decode it: its packet-loss draws start
  // where an unseeded generator starts.
  std::srand(1);
  StreamSummary summary;
  const int read_error = decode_voice_records(settings, codec, voice, {nullptr, &summary});
  if (read_error != 0) return report_read_error(path, read_error);
  print_stream_summary(stdout, path, summary, settings.rate, codec.frame_size, settings.json);
  return 0;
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
    std::fprintf(out, "%s: %llu records, %.2f s, %.2f s of speech, ", name, records, seconds,
                 speech);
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
    if (summarise(settings, paths[i]) != 0) status = 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return report_write_error("-", errno != 0 ? errno : EIO);
  }
  return status;
}
