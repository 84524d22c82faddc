// SPDX-License-Identifier: BSD-3-Clause
// The look-ahead peak limiter of --limit: keeps 8000 Hz audio at or below a ceiling by turning
// down only the moments that would pass it, so that --level can reach its level when a few
// peaks (a click, a plosive) stand far above the speech.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class PeakLimiter {
 public:
  // The timing, chosen for speech at 8000 Hz:
  // - a look-ahead of 5 ms (40 samples): the gain is down, along a straight ramp, when the
  //   peak arrives, so nothing passes the ceiling and no step in the gain clicks; 5 ms is short
  //   beside a syllable's onset, which stays crisp;
  // - a release of 100 ms (the time constant of the gain's recovery): several pitch periods
  //   (2.5 to 12 ms), so the gain does not follow the waveform and distort it, and shorter than
  //   a syllable (about 200 ms), so the words after a click are not heard ducking (pumping).
  static constexpr int LOOK_AHEAD = 40;
  static constexpr double RELEASE_SECONDS = 0.05;
  // The most gain reduction it is asked for: more than this changes the sound of speech.
  static constexpr double MAX_REDUCTION_DB = 12;

  explicit PeakLimiter(double ceiling);
  double ceiling() const { return ceiling_; }
  // Lowers the ceiling frame by frame: the samples of frame `first` + i (of FRAME samples,
  // the first pushed starting frame `first`) by the factor `lowered[first + i]`, where there
  // is one. `lowered` must outlive the pushes.
  static constexpr int FRAME = 160;
  void lower(const std::vector<double>* lowered, std::size_t first) {
    lowered_ = lowered;
    first_frame_ = first;
  }

  // Takes the next sample and gives the one LOOK_AHEAD - 1 samples before it, limited (zeros
  // before the first). Call it with zeros after the last sample to drain the delay.
  std::int16_t push(double sample);

  // The delay of push(), in samples.
  static constexpr int DELAY = LOOK_AHEAD - 1;

  // What it did so far: the largest magnitude it was given (as a sample; may pass full
  // scale), the deepest reduction in dB, and the samples it turned down by more than 0.1 dB.
  double largest_input() const { return largest_; }
  double deepest_reduction_db() const;
  std::int64_t limited_samples() const { return limited_; }
  // The samples it has given back (after the delay).
  std::int64_t pushed() const { return pushed_ > DELAY ? pushed_ - DELAY : 0; }

 private:
  double ceiling_;
  const std::vector<double>* lowered_ = nullptr;
  std::size_t first_frame_ = 0;
  double recovery_;  // per sample, of the release
  // The gains each sample needs, over the look-ahead, with their running minimum (a
  // monotonic queue of positions into `needed_`).
  std::array<double, LOOK_AHEAD> needed_{};
  std::array<int, LOOK_AHEAD> queue_{};
  int queue_head_ = 0;
  int queue_size_ = 0;
  // The released gains of the last LOOK_AHEAD samples and their sum, for the ramp.
  std::array<double, LOOK_AHEAD> released_{};
  double released_sum_ = LOOK_AHEAD;
  double release_ = 1;  // the gain the release has come back to
  // The samples waiting for their gain.
  std::array<double, LOOK_AHEAD> delayed_{};
  int at_ = 0;  // where the next sample goes in the rings
  std::int64_t pushed_ = 0;
  double largest_ = 0;
  double smallest_gain_ = 1;
  std::int64_t limited_ = 0;
};
