// SPDX-License-Identifier: BSD-3-Clause
// The speech in a decoded message, as --info, --min-speech and the JSON records count it: the
// frames of speech, the tones and keys heard, the peak, and the damage the codec found.
#pragma once

#include <array>
#include <cstdint>

#include "common/engine_result.h"
#include "common/noise_floor.h"
#include "decoder/frame_sink.h"
#include "decoder/tone_detector.h"
#include "platform/report.h"

// What --info reports of a stream: the figures of the audio that decoding it writes.
struct StreamSummary {
  std::uint64_t records = 0;          // records read
  std::uint64_t frames = 0;           // codec frames decoded
  std::uint64_t speech_frames = 0;    // frames that the detector takes for speech
  std::uint64_t skipped_bytes = 0;    // bytes passed over to find a record
  std::uint64_t damaged_records = 0;  // records where the codec reported an error or overflow
  int peak = 0;                       // the largest sample magnitude, 0 to 32768
};

// What counts as speech: a frame well above the message's own noise floor (the level below
// which its quietest tenth of frames lie) and above silence, that is not a tone. A tone is a
// frame that a short linear predictor follows almost exactly, or one of a run of frames whose
// level holds still for longer than a syllable (speech varies at syllable rate), together with
// the quieter frames where the run fades in and out: so the cadenced tones a line plays (busy,
// congestion, ringing), whose bursts the codec's noise keeps from being predicted exactly,
// count no speech. A quiet message counts the same speech as a loud one, and hiss and silence
// count none.
constexpr double SPEECH_MIN_DBFS = -75.0;    // a frame's level (RMS) below which is silence
constexpr double TONE_PREDICTION_DB = 20.0;  // a 4th-order predictor's gain above: a tone
constexpr int STEADY_FRAMES = 8;             // frames whose levels stay within STEADY_DB:
constexpr double STEADY_DB = 1.5;            // a tone, which speech never holds so long
constexpr int FADE_FRAMES = 2;               // quieter frames at each end of a tone's run

// The summary of a stream as the record loop decodes it: each frame tallied, the damaged
// records counted instead of reported.
class SummarySink final : public FrameSink {
 public:
  void start(int rate, int channels, int frame_size) override;
  void record_read() override { ++summary_.records; }
  void frame(const std::int16_t* samples, int count) override;
  bool damaged(bool error) override;
  void finish(std::uint64_t skipped_bytes) override;

  const StreamSummary& summary() const { return summary_; }
  // The tones and keys heard.
  const ToneDetector& tones() const { return tones_; }
  int rate() const { return rate_; }
  int frame_size() const { return frame_size_; }

 private:
  static constexpr int LEVELS = LEVEL_BINS;  // frame levels in 1 dB steps, 0 to -127 dBFS
  StreamSummary summary_;
  int rate_ = 0;
  int frame_size_ = 0;
  std::array<std::uint64_t, LEVELS> frames_at_{};  // frames per level
  std::array<std::uint64_t, LEVELS> varied_at_{};  // of them, those that are no tone
  // Frames held back until it is known whether they belong to a tone: those of the run of
  // steady level in progress, and those before it that are quieter than it (a fade-in).
  struct Held {
    double level;
    int bin;  // its level bin, or -1 when the predictor took it for a tone already
  };
  void hold(double level, int bin);
  void release(int count);  // counts the first `count` held frames as they are
  void end_of_run();
  std::array<Held, STEADY_FRAMES + FADE_FRAMES> held_{};
  // The tone detector decides a frame once it has seen the next: the frame waits here.
  ToneDetector tones_;
  Held waiting_{};
  bool frame_waiting_ = false;
  void pass_on(bool tone);
  int held_count_ = 0;
  int run_start_ = 0;   // where in held_ the current run begins
  double run_low_ = 0;  // its quietest and loudest levels
  double run_high_ = 0;
  bool in_tone_ = false;  // the current run is a tone: its frames are not held, they are none
  double tone_low_ = 0;   // the quietest level of the last tone
  int fading_ = 0;        // frames after a tone that may still be its fade-out
};

// What `speech` measured of a message, into `result`: its seconds of speech, the tones heard
// and the keys pressed.
void record_speech(const SummarySink& speech, EngineResult& result);
