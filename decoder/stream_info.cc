// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/stream_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/frame_kernels.h"
#include "platform/platform.h"
#include "platform/report.h"

void SummarySink::start(int rate, int channels, int frame_size) {
  (void)channels;
  summary_ = StreamSummary();
  rate_ = rate;
  frame_size_ = frame_size;
  frames_at_.fill(0);
  varied_at_.fill(0);
  held_count_ = 0;
  run_start_ = 0;
  in_tone_ = false;
  fading_ = 0;
  tones_.start(rate, frame_size);
  frame_waiting_ = false;
}

// The frame that waited for the tone detector goes on to the level runs, as no speech when it
// is a tone.
void SummarySink::pass_on(bool tone) {
  if (frame_waiting_) hold(waiting_.level, tone ? -1 : waiting_.bin);
  frame_waiting_ = false;
}

bool SummarySink::damaged(bool error) {
  (void)error;
  ++summary_.damaged_records;
  return true;
}

namespace {

// Whether a 4th-order linear predictor over a frame with autocorrelation `r` gains at least
// TONE_PREDICTION_DB (about 10 dB for speech, 40 and more for one or two steady tones): its
// error power against the frame's, without a logarithm per frame.
bool predicted_as_tone(const std::array<double, 5>& r) {
  static const double GAIN = std::pow(10.0, TONE_PREDICTION_DB / 10);
  std::array<double, 5> a{1, 0, 0, 0, 0};
  double error = r[0];
  for (int i = 1; i <= 4 && error > r[0] * 1e-9; ++i) {
    double acc = r[static_cast<std::size_t>(i)];
    for (int j = 1; j < i; ++j)
      acc += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
    const double k = -acc / error;
    std::array<double, 5> next = a;
    for (int j = 1; j < i; ++j)
      next[static_cast<std::size_t>(j)] += k * a[static_cast<std::size_t>(i - j)];
    next[static_cast<std::size_t>(i)] = k;
    a = next;
    error *= 1 - k * k;
  }
  return r[0] >= GAIN * std::max(error, r[0] * 1e-9);
}

}  // namespace

void SummarySink::release(int count) {
  for (int i = 0; i < count; ++i) {
    if (held_[static_cast<std::size_t>(i)].bin >= 0) {
      ++varied_at_[static_cast<std::size_t>(held_[static_cast<std::size_t>(i)].bin)];
    }
  }
  std::copy(held_.begin() + count, held_.begin() + held_count_, held_.begin());
  held_count_ -= count;
  run_start_ = std::max(0, run_start_ - count);
}

// The run of steady level in progress ended before it made a tone: its frames are what they
// are, but for the last ones, which may fade into a tone that starts now.
void SummarySink::end_of_run() { release(std::max(0, held_count_ - FADE_FRAMES)); }

void SummarySink::hold(double level, int bin) {
  if (in_tone_) {
    if (std::max(run_high_, level) - std::min(run_low_, level) <= STEADY_DB) return;  // more
    in_tone_ = false;
    tone_low_ = run_low_;
    fading_ = FADE_FRAMES;
  }
  if (fading_ > 0) {
    --fading_;
    if (level < tone_low_) {  // the tone fades out
      tone_low_ = level;
      return;
    }
    fading_ = 0;
  }
  const bool fits = held_count_ > run_start_ &&
                    std::max(run_high_, level) - std::min(run_low_, level) <= STEADY_DB;
  if (!fits) {
    end_of_run();
    run_start_ = held_count_;
    run_low_ = run_high_ = level;
  }
  run_low_ = std::min(run_low_, level);
  run_high_ = std::max(run_high_, level);
  held_[static_cast<std::size_t>(held_count_++)] = {level, bin};
  if (held_count_ - run_start_ >= STEADY_FRAMES) {
    // A tone: the run and the quieter frames just before it (its fade-in) are none.
    int first = run_start_;
    while (first > 0 && run_start_ - first < FADE_FRAMES &&
           held_[static_cast<std::size_t>(first - 1)].level < run_low_) {
      --first;
    }
    release(first);
    held_count_ = 0;
    run_start_ = 0;
    in_tone_ = true;
  } else if (held_count_ == static_cast<int>(held_.size())) {
    release(1);
  }
}

void SummarySink::frame(const std::int16_t* samples, int count) {
  const FrameMoments moments = frame_moments(samples, count);
  const std::array<std::int64_t, 5>& lags = moments.lags;
  summary_.peak = std::max(summary_.peak, moments.peak);
  ++summary_.frames;

  pass_on(tones_.frame(samples, count));
  frame_waiting_ = true;
  if (count == 0 || lags[0] == 0) {
    ++frames_at_[LEVELS - 1];
    waiting_ = {-2.0 * LEVELS, -1};  // silence: no speech, and a level no run reaches
    return;
  }
  const double mean_square = static_cast<double>(lags[0]) / count;
  const double level = 10 * std::log10(mean_square / (32768.0 * 32768.0));
  const auto bin = static_cast<std::size_t>(std::min(LEVELS - 1.0, std::max(0.0, -level)));
  ++frames_at_[bin];
  std::array<double, 5> r{};
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<double>(lags[k]);
  const bool predicted = predicted_as_tone(r);
  waiting_ = {level, predicted ? -1 : static_cast<int>(bin)};
}

void SummarySink::finish(std::uint64_t skipped_bytes) {
  pass_on(tones_.finish());
  release(held_count_);
  summary_.skipped_bytes = skipped_bytes;
  // The noise floor: the level at or below which the quietest tenth of the frames lie.
  const auto quiet_share = static_cast<std::uint64_t>(summary_.frames * NOISE_FLOOR_SHARE);
  std::uint64_t seen = 0;
  int floor_bin = LEVELS - 1;
  while (floor_bin > 0 && seen + frames_at_[static_cast<std::size_t>(floor_bin)] <= quiet_share) {
    seen += frames_at_[static_cast<std::size_t>(floor_bin)];
    --floor_bin;
  }
  // Speech: no steady tone, and at least the margin above the floor and above silence.
  const double threshold = std::max(-floor_bin + SPEECH_ABOVE_FLOOR_DB, SPEECH_MIN_DBFS);
  summary_.speech_frames = 0;
  for (int bin = 0; bin < LEVELS; ++bin) {
    if (-bin - 1 >= threshold) summary_.speech_frames += varied_at_[static_cast<std::size_t>(bin)];
  }
}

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
    result.failure = reporter.failure();
  }
  reporter.set_subject(std::string());
  struct stat st {};
  const bool dated = input && !is_dash(path) && fstat(fileno(input.get()), &st) == 0;
  OneWriteLine line;
  if (result.ok) {
    print_stream_summary(line.stream(), path, sink.summary(), sink.rate(), sink.frame_size(),
                         settings.json, dated ? &st.st_mtim : nullptr, &sink.tones());
  } else if (settings.json) {
    print_json_error(line.stream(), path, result.failure.text.c_str());
  }
  const int err = line.write_to(stdout);
  if (write_error == 0) write_error = err;
  return result.ok;
}

}  // namespace

// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
// that is not UTF-8 written as U+FFFD, so that the line always parses.
void print_json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const unsigned char c = *p;
    const int k = utf8_sequence_length(p, n);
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
  if (!tones->keys().empty()) text += (text.empty() ? "keys " : ", keys ") + tones->keys();
  return text.empty() ? text : " (" + text + ")";
}

}  // namespace

void record_speech(const SummarySink& speech, EngineResult& result) {
  result.speech_seconds = static_cast<double>(speech.summary().speech_frames) *
                          speech.frame_size() / std::max(1, speech.rate());
  result.tones = speech.tones().heard();
  result.keys = speech.tones().keys();
}

void print_tones_json(std::FILE* out, const std::vector<std::pair<std::string, double>>& tones,
                      const std::string& keys) {
  std::fputs("\"tones\": [", out);
  const char* separator = "";
  for (const auto& [kind, seconds] : tones) {
    std::fprintf(out, "%s{\"kind\": \"%s\", \"seconds\": %.1f}", separator, kind.c_str(), seconds);
    separator = ", ";
  }
  std::fprintf(out, "], \"dtmf\": \"%s\"", keys.c_str());
}

void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json, const struct timespec* modified,
                          const ToneDetector* tones) {
  const std::string when = modified != nullptr ? utc_time_text(*modified) : std::string();
  const double seconds = static_cast<double>(summary.frames) * frame_size / rate;
  const double speech = static_cast<double>(summary.speech_frames) * frame_size / rate;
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
    std::fputs("\"peak_dbfs\": null, ", out);
  }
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
  notices.route_to(&reporter);
  int status = 0;
  int write_error = 0;  // the first line that could not be written
  for (int i = 0; i < count; ++i) {
    if (!summarise(settings, paths[i], reporter, write_error)) status = 1;
  }
  if (write_error != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reporter.write_error("-", write_error != 0 ? write_error : errno != 0 ? errno : EIO);
    return 1;
  }
  return status;
}
