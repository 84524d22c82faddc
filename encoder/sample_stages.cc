// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/sample_stages.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

int MeterStage::read(int frames, std::int16_t* samples) {
  const int got = upstream_.read(frames, samples);
  if (got > 0) meter_.add(samples, got);
  return got;
}

bool GainStage::take(SampleReader& upstream, const char* in_name, Reporter& reporter, bool spans) {
  copy_ = StreamHandle(std::tmpfile(), Ownership::owned);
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
    if (write_bytes(frame.data(), bytes, copy_.get()) != bytes) break;
  }
  if (std::fflush(copy_.get()) != 0 || std::ferror(copy_.get())) {
    reporter.copy_error(in_name, errno != 0 ? errno : EIO);
    return false;
  }
  std::rewind(copy_.get());
  return true;
}

void GainStage::set_gain_db(double gain_db) { gain_ = std::pow(10.0, gain_db / 20); }

void GainStage::cut(std::int64_t first, std::int64_t count) {
  skip_ = first;
  left_ = count;
}

int GainStage::read(int frames, std::int16_t* samples) {
  std::FILE* copy = copy_.get();
  if (skip_ > 0) {
    if (fseeko(copy, static_cast<off_t>(skip_ * 2), SEEK_CUR) != 0) return -1;
    skip_ = 0;
  }
  auto want = static_cast<std::size_t>(frames);
  std::size_t asked = want;
  if (left_ >= 0) asked = std::min(want, static_cast<std::size_t>(left_));
  const std::size_t got = asked == 0 ? 0 : read_bytes(samples, asked * 2, copy) / 2;
  if (left_ >= 0) left_ -= static_cast<std::int64_t>(got);
  if (std::ferror(copy)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  for (std::size_t i = 0; i < got; ++i) samples[i] = to_int16(samples[i] * gain_);
  // Zeros at the end too: the encoder's last frames, which flush its delay, have always been
  // silence after --level.
  std::fill(samples + got, samples + want, std::int16_t{0});
  return static_cast<int>(got);
}
