// SPDX-License-Identifier: BSD-3-Clause
// The tones a telephone line plays and the keys a caller presses, told from speech as switches
// and PBXs tell them: Goertzel filters at the tone plans' frequencies over each frame. A frame
// is a tone when nearly all its energy lies at one to three of those frequencies, in it and in
// a frame next to it; the runs of such frames are then named by their frequencies and cadence
// (busy, reorder, ringback, dial, special information) or read as DTMF keys (a row and a
// column frequency, ITU-T Q.24: 40 ms and more, twist up to 8 dB).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoder/frame_kernels.h"

// The kinds of call-progress tone that are named.
enum class ToneKind { busy, reorder, ringback, dial, sit, count };

// The name of `kind` as --info says it: "busy", "reorder", "ringback", "dial", "sit".
const char* tone_kind_name(ToneKind kind);

class ToneDetector {
 public:
  // The frequencies looked at: the call-progress tones' and DTMF's rows and columns.
  static constexpr int FREQUENCIES = 18;
  static constexpr int MAX_FRAME = 640;  // samples of one frame, at most (32000 Hz)

  void start(int rate, int frame_size);
  // Looks at the next frame (one channel). Returns whether the frame before it was a tone: the
  // decision waits for one frame, the next one, which a short key or tone may need.
  bool frame(const std::int16_t* samples, int count);
  // At the end of the stream: whether the last frame was a tone, and the last runs named.
  bool finish();

  // What was heard: seconds of each kind of tone, and the keys pressed, in order.
  double seconds(ToneKind kind) const {
    return static_cast<double>(frames_of_[static_cast<std::size_t>(kind)]) * frame_size_ / rate_;
  }
  const std::string& keys() const { return keys_; }
  // The kinds heard, by name, with their seconds, in the order of the kinds.
  std::vector<std::pair<std::string, double>> heard() const;

 private:
  // The frequencies (a bit each) of a frame: those that hold nearly all its energy (strong), and
  // those that hold at least half of it (weak, where a tone starts or stops within the frame).
  struct Found {
    std::uint32_t strong = 0;
    std::uint32_t weak = 0;
    float energy = 0;  // mean square, at the filters' rate
  };
  Found tones_in(const std::int16_t* samples, int count);
  void set_length(int n);
  // Decides the held frame with its neighbours' frequencies known; returns whether it is a tone.
  bool decide(const Found& before, const Found& next);
  void tone_frame(std::uint32_t set);
  void run_ended();

  int rate_ = 8000;
  int frame_size_ = 160;
  int step_ = 2;  // samples averaged into one: the filters run at 4000 Hz, above every tone
  static_assert(FILTER_LANES >= FREQUENCIES);
  std::array<float, FILTER_LANES> coefficient_{};  // 2 cos(2 pi f / the filters' rate); 0 past
                                                   // the last frequency
  // For a frame of length_ samples at the filters' rate: the factors that turn a filter's state
  // into the frame's spectrum, and that shift a frame's spectrum by a frame.
  int length_ = 0;
  // Complex values, one per filter, kept as their real and imaginary parts.
  struct Phasors {
    std::array<float, FILTER_LANES> re{};
    std::array<float, FILTER_LANES> im{};
    void set(std::size_t k, std::complex<float> v) {
      re[k] = v.real();
      im[k] = v.imag();
    }
  };
  Phasors last_;
  Phasors back_;
  Phasors shift_;
  Phasors spectrum_;  // of the frame before
  float energy_ = 0;  // of the frame before
  Found before_;      // the frame before the one held
  Found held_;        // the frame held until the next one is seen
  bool holding_ = false;
  // The run of tone frames in progress: how many frames, and in how many each frequency was.
  int run_frames_ = 0;
  float tone_energy_ = 0;       // of its last frame
  std::uint32_t run_last_ = 0;  // the frequencies of its last frame
  std::array<std::uint16_t, FREQUENCIES> run_count_{};
  std::array<std::uint64_t, static_cast<std::size_t>(ToneKind::count)> frames_of_{};
  std::string keys_;
};
