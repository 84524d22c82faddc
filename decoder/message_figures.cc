// SPDX-License-Identifier: BSD-3-Clause
// Writing and reading a message's figures file, and the waveform's peaks taken as it is decoded.
#include "decoder/message_figures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/engine_result.h"
#include "common/json_text.h"
#include "decoder/stream_info.h"
#include "platform/platform.h"

// Collects a waveform during decoding and afterwards writes it, with the message's other figures,
// as one line of JSON. Each frame goes to the next sink first, then its loudest sample raises the
// peak of the span being filled. Spans merge in pairs when the array is full, so memory stays
// fixed as the message grows. points() turns the spans into text, which write_message_figures
// stores beside the output, so that call belongs after the last frame.
void WaveformSink::frame(const std::int16_t* samples, int count) {
  next_.frame(samples, count);
  int peak = 0;
  // Widened to int before abs, so that -32768 gives 32768, which still fits a span's uint16_t.
  for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  // Tested before the peak is stored, which keeps `used_` a valid index. After 1024 frames the
  // array is full; the next frame merges it into 512 spans of two frames each and then starts span
  // 512.
  if (used_ == SPANS) {
    // Full: every two spans become one, and each span holds twice the frames.
    for (int i = 0; i < SPANS / 2; ++i) spans_[i] = std::max(spans_[2 * i], spans_[2 * i + 1]);
    // The freed half must be zero, because a span's peak is only raised by max and an old value
    // would stay.
    std::fill(spans_.begin() + SPANS / 2, spans_.end(), std::uint16_t{0});
    used_ = SPANS / 2;
    frames_per_span_ *= 2;
    in_span_ = 0;
  }
  auto& span = spans_[static_cast<std::size_t>(used_)];
  span = static_cast<std::uint16_t>(std::max<int>(span, peak));
  if (++in_span_ == frames_per_span_) {
    ++used_;
    in_span_ = 0;
  }
}

std::string WaveformSink::points() const {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const int spans = used_ + (in_span_ > 0 ? 1 : 0);
  std::string points;
  if (spans == 0) return points;
  points.reserve(WAVEFORM_POINTS);
  for (int p = 0; p < WAVEFORM_POINTS; ++p) {
    const int from = p * spans / WAVEFORM_POINTS;
    // At least one span per point: with 10 spans, points 0 to 4 all read span 0, so a short
    // message stretches over the full width. With 100 spans, point 1 takes the larger of spans 2
    // and 3.
    const int to = std::max(from + 1, (p + 1) * spans / WAVEFORM_POINTS);
    int peak = 0;
    for (int i = from; i < to && i < spans; ++i) peak = std::max<int>(peak, spans_[i]);
    // Silence is set to -60 dB directly, as log10 of 0 has no finite value. A peak of 3277 is
    // about -20 dB, which gives 40/60 of 63, level 42, the letter `q`.
    const double db = peak > 0 ? 20 * std::log10(peak / 32768.0) : -60;
    const int level = static_cast<int>(std::lround(std::clamp((db + 60) / 60, 0.0, 1.0) * 63));
    points += ALPHABET[level];
  }
  return points;
}

std::string figures_name(const std::string& leaf) { return "." + leaf + ".json"; }

bool write_message_figures(int dir, const std::string& leaf, const SummarySink& speech,
                           const WaveformSink& wave, const struct timespec* recorded,
                           double min_speech) {
  EngineResult figures;
  record_speech(speech, figures);
  const StreamSummary& s = speech.summary();
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* line = open_memstream(&text, &size);
  if (line == nullptr) return false;
  std::unique_ptr<char, decltype(&std::free)> held(nullptr, &std::free);
  std::fputs("{\"recorded\": ", line);
  if (recorded != nullptr) {
    print_json_string(line, utc_time_text(*recorded).c_str());
  } else {
    std::fputs("null", line);
  }
  std::fprintf(line, ", \"seconds\": %.2f, \"speech_seconds\": %.2f, ",
               static_cast<double>(s.frames) * speech.frame_size() / std::max(1, speech.rate()),
               figures.speech_seconds);
  print_tones_json(line, figures.tones, figures.keys);
  std::fprintf(line, ", \"damaged_records\": %llu, \"skipped_bytes\": %llu",
               static_cast<unsigned long long>(s.damaged_records),
               static_cast<unsigned long long>(s.skipped_bytes));
  if (min_speech >= 0) std::fprintf(line, ", \"min_speech\": %.2f", min_speech);
  // The output they belong to, by its size: figures left from an output that a later run
  // replaced without --index are not taken for the new one's.
  struct stat output {};
  // The output must already be in place under its name; if it cannot be examined, the field is
  // left out and the other figures are still written.
  if (fstatat(dir, leaf.c_str(), &output, AT_SYMLINK_NOFOLLOW) == 0)
    std::fprintf(line, ", \"output_bytes\": %lld", static_cast<long long>(output.st_size));
  std::fprintf(line, ", \"peaks\": \"%s\"}\n", wave.points().c_str());
  // `text` and `size` are settled only once the stream is flushed or closed, so `held` takes the
  // buffer after this.
  std::fclose(line);
  held.reset(text);

  // Written whole under a temporary name, then renamed: a page never reads half of it.
  const std::string name = figures_name(leaf);
  const std::string temporary = name + "." + std::to_string(getpid()) + ".voxpart";
  const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, text, size) == static_cast<ssize_t>(size);
  // Kept because close() may change errno before the failure is reported.
  const int write_error = errno;
  if (close(fd) != 0 || !written || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    const int error = written ? errno : write_error;
    unlinkat(dir, temporary.c_str(), 0);
    errno = error;
    return false;
  }
  return true;
}
