// SPDX-License-Identifier: BSD-3-Clause
// The stages the encoder's samples pass through after the reader, each a SampleReader over the
// one before: the mix-down and resampling of --tam (TamConverter, tam_input.h), the one gain
// of --level, and the meter of the speech level, which can be put after any stage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/frame_hook.h"
#include "encoder/pcm_input.h"
#include "encoder/peak_limiter.h"
#include "encoder/speech_level.h"
#include "platform/platform.h"
#include "platform/report.h"

// What callers will hear: the speech level, the peak, and where the speech begins and ends, of
// the samples it is given, from whichever point they come (the encoder feeds it what it
// encodes, after the preprocessor).
class Meter {
 public:
  void add(const std::int16_t* samples, int count) {
    level_.add(samples, count);
    span_.add(samples, count);
  }
  const SpeechLevel& level() const { return level_; }
  const SpeechSpan& span() const { return span_; }

 private:
  SpeechLevel level_;
  SpeechSpan span_;
};

// Measures what passes through it from `upstream`.
class MeterStage final : public SampleReader {
 public:
  explicit MeterStage(SampleReader& upstream) : upstream_(upstream) {}
  int read(int frames, std::int16_t* samples) override;
  const SpeechLevel& level() const { return meter_.level(); }
  const SpeechSpan& span() const { return meter_.span(); }

 private:
  SampleReader& upstream_;
  Meter meter_;
};

// The whole of `upstream`, copied to an unnamed temporary file and measured, then delivered
// with one gain.
class GainStage final : public SampleReader {
 public:
  // Reads `upstream` to its end into the copy. False after saying that `in_name` could not be
  // read or copied.
  // With `spans`, also where the speech begins and ends (span()). `hook`, unless null, is
  // called after each block of 160 samples.
  bool take(SampleReader& upstream, const char* in_name, Reporter& reporter, bool spans = true,
            FrameHook* hook = nullptr);
  // The copy, once taken.
  std::FILE* copy() const { return copy_.get(); }
  // The speech level and peak of what was taken, and where its speech begins and ends.
  const SpeechLevel& measured() const { return measured_; }
  const SpeechSpan& span() const { return span_; }
  // The gain in dB for the rest of the audio.
  void set_gain_db(double gain_db);
  // The largest magnitude of what was taken, with the gain, as a sample (may pass full scale).
  double gained_peak() const;
  // Delivers only the samples from `first` on and `count` of them: the rest is cut.
  void cut(std::int64_t first, std::int64_t count);
  // Limits the peaks after the gain to `ceiling` (a sample magnitude); limiter() then says
  // what it did.
  void limit(double ceiling) { limiter_.emplace(ceiling); }
  // Delivers the audio again from its start (after the cut), with the gain changed by
  // `gain_change_db` and the peaks limited to `ceiling` by a fresh limiter.
  void restart(double ceiling, double gain_change_db);
  // The speech level, through `level`, of the whole copy with a gain of `gain_db` and peaks
  // limited to `ceiling`, as limit() would deliver it. False when it is silence or after a
  // read error (errno set).
  bool limited_level(double gain_db, double ceiling, double& level);
  const PeakLimiter* limiter() const { return limiter_ ? &*limiter_ : nullptr; }
  // As SampleReader::read, except that at the end `samples` is cleared.
  int read(int frames, std::int16_t* samples) override;

 private:
  StreamHandle copy_;
  SpeechLevel measured_;
  SpeechSpan span_;
  double gain_ = 1;
  std::int64_t skip_ = 0;       // samples still to pass over at the start
  std::int64_t left_ = -1;      // samples still to deliver; negative: all
  std::int64_t cut_first_ = 0;  // the cut, for a restart
  std::int64_t cut_count_ = -1;
  std::optional<PeakLimiter> limiter_;
  int owed_ = 0;  // samples the limiter holds back
  // Up to `frames` samples of the copy, after the cut, as they were taken.
  int read_copy(int frames, std::int16_t* samples);
  int read_limited(int frames, std::int16_t* samples);
};
