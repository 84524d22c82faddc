// SPDX-License-Identifier: BSD-3-Clause
// What a listening page shows of one converted message, kept beside its output in a small
// hidden file (".NAME.json" for the output NAME) by a batch run with --index: its recorded
// time, length, speech, tones and keys, damage, the peaks of its waveform and the size of the
// output they belong to. The page is then made again over the whole archive without decoding
// anything.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "decoder/frame_sink.h"
#include "decoder/speech_summary.h"

// The points of a waveform on the page.
constexpr int WAVEFORM_POINTS = 48;

// Passes every frame on to `next` and keeps the peaks of the audio over time, in at most 1024
// spans that merge in pairs as the message grows (nothing is allocated per frame).
class WaveformSink final : public FrameSink {
 public:
  explicit WaveformSink(FrameSink& next) : next_(next) {}
  void start(int rate, int channels, int frame_size) override {
    next_.start(rate, channels, frame_size);
  }
  void record_read() override { next_.record_read(); }
  void frame(const std::int16_t* samples, int count) override;
  bool damaged(bool error) override { return next_.damaged(error); }
  bool failed() const override { return next_.failed(); }
  void finish(std::uint64_t skipped_bytes) override { next_.finish(skipped_bytes); }

  // The peaks at WAVEFORM_POINTS points, each a character of the URL-safe base64 alphabet
  // ('A' silence to '_' full scale) on a scale of 60 dB.
  std::string points() const;

 private:
  FrameSink& next_;
  static constexpr int SPANS = 1024;
  std::array<std::uint16_t, SPANS> spans_{};
  int used_ = 0;  // spans filled
  int frames_per_span_ = 1;
  int in_span_ = 0;  // frames in the span being filled
};

// The name of the file that keeps the figures of the output `leaf`.
std::string figures_name(const std::string& leaf);

// Writes the figures of a message (`speech` and `wave` of its decode, `recorded` its time or
// null, `min_speech` the batch's --min-speech or negative) beside its output `leaf` in the
// folder `dir`, by a temporary name and a rename. False, with errno set, when it could not.
bool write_message_figures(int dir, const std::string& leaf, const SummarySink& speech,
                           const WaveformSink& wave, const struct timespec* recorded,
                           double min_speech);
