// SPDX-License-Identifier: BSD-3-Clause
// The mix-down to mono and the resampling to 8000 Hz through libsoxr, a block at a time.
#include "encoder/tam_input.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/library.h"
#include "platform/report.h"

// The functions of libsoxr the converter uses, bound when the library is loaded: only runs
// that resample map it (and the OpenMP runtime it brings).
struct SoxrLibrary {
  LoadedLibrary library{"libsoxr.so.0"};
  decltype(&::soxr_quality_spec) quality_spec = nullptr;
  decltype(&::soxr_create) create = nullptr;
  decltype(&::soxr_process) process = nullptr;
  decltype(&::soxr_delete) destroy = nullptr;

  SoxrLibrary() {
    library.bind(quality_spec, "soxr_quality_spec");
    library.bind(create, "soxr_create");
    library.bind(process, "soxr_process");
    library.bind(destroy, "soxr_delete");
  }
};

void SoxrDeleter::operator()(soxr* resampler) const {
  std::string why;
  loaded_once<SoxrLibrary>(why)->destroy(resampler);  // loaded: it made the resampler
}

bool TamConverter::start(const PcmFormat& format, SampleReader& reader, Reporter& reporter) {
  format_ = format;
  reader_ = &reader;
  // Up-sampling multiplies the samples: keep one block's output within half the buffer.
  const long fits = static_cast<long>(OUTPUT_CAPACITY / 2) * format.rate / TAM_RATE;
  block_frames_ = static_cast<int>(std::min<long>(MAX_FRAME_SAMPLES / 2, std::max(1L, fits)));
  if (format.rate == TAM_RATE) return true;

  std::string why;
  lib_ = loaded_once<SoxrLibrary>(why);
  if (lib_ == nullptr) {
    reporter.error("Error: cannot resample %d Hz to %d Hz: libsoxr cannot be loaded (%s)\n",
                   format.rate, TAM_RATE, why.c_str());
    return false;
  }
  soxr_error_t error = nullptr;
  const soxr_quality_spec_t quality = lib_->quality_spec(SOXR_HQ, 0);
  resampler_.reset(lib_->create(format.rate, TAM_RATE, 1, &error, nullptr, &quality, nullptr));
  if (resampler_ == nullptr || error != nullptr) {
    reporter.error("Error: cannot resample %d Hz to %d Hz: %s\n", format.rate, TAM_RATE,
                   error != nullptr ? error : "out of memory");
    return false;
  }
  return true;
}

void TamConverter::append(const float* samples, std::size_t count) {
  // Whatever exceeds the free space is dropped, so callers must bound what they pass.
  const std::size_t n = std::min(count, pending_.size() - pending_end_);
  std::int16_t* out = pending_.data() + pending_end_;
  for (std::size_t i = 0; i < n; ++i) {
    // Clamped first, then rounded to the nearest (ties to even, as nearbyint), in one step.
    const float v = std::min(32767.0f, std::max(-32768.0f, samples[i]));
    out[i] = static_cast<std::int16_t>(std::lrintf(v));
  }
  pending_end_ += n;
}

bool TamConverter::refill() {
  // Room first: what is still pending moves to the front.
  std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_),
            pending_.begin() + static_cast<std::ptrdiff_t>(pending_end_), pending_.begin());
  pending_end_ -= pending_begin_;
  pending_begin_ = 0;

  std::size_t got = 0;
  const bool floats = reader_->reads_floats();  // one channel, already mixed down
  if (!input_ended_) {
    const int read = floats ? reader_->read_floats(block_frames_, mono_.data())
                            : reader_->read(block_frames_, block_.data());
    if (read < 0) return false;
    got = static_cast<std::size_t>(read);
    input_ended_ = got == 0;
  }
  if (got > 0) {
    for (std::size_t i = 0; i < got && !floats; ++i) {
      mono_[i] = format_.channels == 2 ? (block_[2 * i] + block_[2 * i + 1]) * 0.5f : block_[i];
    }
    if (resampler_ == nullptr) {
      append(mono_.data(), got);
      return true;
    }
  } else if (resampler_ == nullptr) {
    drained_ = true;
    return true;
  }

  // A null input asks the resampler for the tail it still holds.
  const float* input = got > 0 ? mono_.data() : nullptr;
  std::size_t consumed = 0;
  do {
    std::size_t used = 0;
    std::size_t made = 0;
    const std::size_t room = std::min(resampled_.size(), pending_.size() - pending_end_);
    lib_->process(resampler_.get(), input == nullptr ? nullptr : input + consumed, got - consumed,
                  input == nullptr ? nullptr : &used, resampled_.data(), room, &made);
    append(resampled_.data(), made);
    consumed += used;
    if (input == nullptr) {
      drained_ = made == 0;
      return true;
    }
    if (used == 0 && made == 0) break;
  } while (consumed < got);
  return true;
}

int TamConverter::read(int frame_size, std::int16_t* frame) {
  const auto want = static_cast<std::size_t>(frame_size);
  while (pending_end_ - pending_begin_ < want && !drained_) {
    if (!refill()) return -1;
  }
  const std::size_t have = std::min(want, pending_end_ - pending_begin_);
  if (have == 0) return 0;
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_), have, frame);
  // With 100 samples left of 160 wanted, 60 zeros follow and 100 is returned; the next call
  // returns 0.
  std::fill(frame + have, frame + want, std::int16_t{0});
  pending_begin_ += have;
  return static_cast<int>(have);
}
