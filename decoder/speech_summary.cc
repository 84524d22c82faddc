// SPDX-License-Identifier: BSD-3-Clause
// The summary sink: each frame's level and prediction, the runs of steady frames that are tones,
// and the speech counted against the noise floor at the end.
#include "decoder/speech_summary.h"

#include <algorithm>
#include <cmath>

#include "decoder/frame_kernels.h"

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
  const int floor_bin = noise_floor_bin(frames_at_, summary_.frames);
  // Speech: no steady tone, and well above the floor and above silence.
  const double threshold = std::max(-floor_bin + ACTIVE_ABOVE_FLOOR_DB, SPEECH_MIN_DBFS);
  summary_.speech_frames = 0;
  for (int bin = 0; bin < LEVELS; ++bin) {
    if (-bin - 1 >= threshold) summary_.speech_frames += varied_at_[static_cast<std::size_t>(bin)];
  }
}

void record_speech(const SummarySink& speech, EngineResult& result) {
  result.speech_seconds = static_cast<double>(speech.summary().speech_frames) *
                          speech.frame_size() / std::max(1, speech.rate());
  result.tones = speech.tones().heard();
  result.keys = speech.tones().keys();
}
