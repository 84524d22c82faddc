// SPDX-License-Identifier: BSD-3-Clause
// The meter stage, and the --level gain over the spooled copy of a greeting with the limiter
// after it.
#include "encoder/sample_stages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

namespace {

// Passes the `got` samples after the first `made` of `samples` (room for `room`) through
// `limiter` with `gain`, in place. The limiter gives each sample back PeakLimiter::DELAY
// samples later: the first ones it gives are dropped (`held` counts them) and, when `got` is 0
// (the end), it is drained with zeros. Returns how many samples `samples` then holds.
int pass_limited(PeakLimiter& limiter, double gain, int& held, std::int16_t* samples, int made,
                 int got, int room) {
  // Writing in place is safe because each push stores at most one sample, so `out` never passes
  // `i`. From a fresh limiter, 160 samples in give 121 out, with `held` at 39.
  int out = made;
  for (int i = made; i < made + got; ++i) {
    const std::int16_t limited = limiter.push(samples[i] * gain);
    if (held < PeakLimiter::DELAY) {
      ++held;
    } else {
      samples[out++] = limited;
    }
  }
  if (got == 0) {
    // `held` falls by one for each zero pushed, so a tail that does not fit in `room` continues on
    // the next call with `got` 0.
    for (; held > 0 && out < room; --held) samples[out++] = limiter.push(0);
  }
  return out;
}

}  // namespace

int MeterStage::read(int frames, std::int16_t* samples) {
  const int got = upstream_.read(frames, samples);
  // Only the delivered samples are metered, so the zero padding of a short frame does not count.
  if (got > 0) meter_.add(samples, got);
  return got;
}

bool GainStage::take(SampleReader& upstream, const char* in_name, Reporter& reporter, bool spans,
                     FrameHook* hook) {
  copy_ = StreamHandle(temporary_stream(), Ownership::owned);
  if (!copy_) {
    reporter.copy_error(in_name, errno);
    return false;
  }
  std::array<std::int16_t, 160> frame{};
  for (;;) {
    const int got = upstream.read(static_cast<int>(frame.size()), frame.data());
    if (got < 0) {
      reporter.read_error(in_name, errno != 0 ? errno : EIO);
      return false;
    }
    if (got == 0) break;
    measured_.add(frame.data(), got);
    if (spans) span_.add(frame.data(), got);
    const auto bytes = static_cast<std::size_t>(got) * 2;
    // A short write only ends the loop; the stream's error flag, checked after the flush, turns it
    // into a failure.
    if (write_bytes(frame.data(), bytes, copy_.get()) != bytes) break;
    if (hook != nullptr) hook->after_frame(nullptr);
  }
  if (std::fflush(copy_.get()) != 0 || std::ferror(copy_.get())) {
    reporter.copy_error(in_name, errno != 0 ? errno : EIO);
    return false;
  }
  std::rewind(copy_.get());
  return true;
}

// Plays the whole copy through a throwaway limiter to learn the level that this gain would give.
// It ignores any cut and leaves the copy rewound, so it belongs before the first read().
bool GainStage::limited_level(double gain_db, double ceiling, double& level) {
  std::FILE* copy = copy_.get();
  std::rewind(copy);
  PeakLimiter trial(ceiling);
  SpeechLevel meter;
  const double gain = std::pow(10.0, gain_db / 20);
  std::array<std::int16_t, 160> frame{};
  const int room = static_cast<int>(frame.size());
  int held = 0;
  for (;;) {
    const int got = static_cast<int>(read_bytes(frame.data(), sizeof frame, copy) / 2);
    const int made = pass_limited(trial, gain, held, frame.data(), 0, got, room);
    meter.add(frame.data(), made);
    // The end of the copy is not enough: the loop goes on until the limiter's delayed samples have
    // been measured too.
    if (got == 0 && held == 0) break;
  }
  // Taken before the rewind, which clears the stream's error flag.
  const bool read = !std::ferror(copy);
  if (!read && errno == 0) errno = EIO;
  std::rewind(copy);
  return read && meter.level_db(level);
}

void GainStage::set_gain_db(double gain_db) { gain_ = std::pow(10.0, gain_db / 20); }

double GainStage::gained_peak() const {
  double peak = 0;
  return measured_.peak_dbfs(peak) ? 32768 * std::pow(10.0, peak / 20) * gain_ : 0;
}

void GainStage::cut(std::int64_t first, std::int64_t count) {
  skip_ = cut_first_ = first;
  left_ = cut_count_ = count;
}

void GainStage::restart(double ceiling, double gain_change_db) {
  gain_ *= std::pow(10.0, gain_change_db / 20);
  std::rewind(copy_.get());
  skip_ = cut_first_;
  left_ = cut_count_;
  limiter_.emplace(ceiling);
  owed_ = 0;
}

int GainStage::read_copy(int frames, std::int16_t* samples) {
  std::FILE* copy = copy_.get();
  if (skip_ > 0) {
    // Two bytes per mono sample: a skip of 800 samples moves 1600 bytes on from the start, where
    // take() left the copy. It happens once, on the first read.
    if (fseeko(copy, static_cast<off_t>(skip_ * 2), SEEK_CUR) != 0) return -1;
    skip_ = 0;
  }
  auto want = static_cast<std::size_t>(frames);
  std::size_t asked = want;
  // A negative `left_` means no limit. With 100 left and 160 wanted, 100 are read, and later calls
  // get 0 without touching the file.
  if (left_ >= 0) asked = std::min(want, static_cast<std::size_t>(left_));
  const std::size_t got = asked == 0 ? 0 : read_bytes(samples, asked * 2, copy) / 2;
  if (left_ >= 0) left_ -= static_cast<std::int64_t>(got);
  if (std::ferror(copy)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return static_cast<int>(got);
}

int GainStage::read(int frames, std::int16_t* samples) {
  const int got = limiter_ ? read_limited(frames, samples) : read_copy(frames, samples);
  if (got < 0) return -1;
  // With a limiter, pass_limited has already applied the gain.
  if (!limiter_) {
    for (int i = 0; i < got; ++i) samples[i] = to_int16(samples[i] * gain_);
  }
  // Zeros at the end too: the encoder's last frames, which flush its delay, have always been
  // silence after --level.
  std::fill(samples + got, samples + frames, std::int16_t{0});
  return got;
}

int GainStage::read_limited(int frames, std::int16_t* samples) {
  int made = 0;
  // The limiter's delay makes the first pass come up short: 160 read give 121, so the loop asks
  // for 39 more to fill the frame.
  while (made < frames) {
    const int got = read_copy(frames - made, samples + made);
    if (got < 0) return -1;
    made = pass_limited(*limiter_, gain_, owed_, samples, made, got, frames);
    if (got == 0) break;
  }
  return made;
}
