// SPDX-License-Identifier: BSD-3-Clause
// The tone detector on its own, frame by frame: each tone plan named by its frequencies and
// cadence, every key of the pad read, and speech-like sound (many harmonics, gliding) none.
#include "decoder/tone_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int RATE = 8000;
constexpr int FRAME = 160;

// Feeds `pcm` to a detector in frames of 20 ms and returns how many frames it took for tones.
int tone_frames(ToneDetector& d, const std::vector<std::int16_t>& pcm) {
  d.start(RATE, FRAME);
  int tones = 0;
  for (std::size_t at = 0; at + FRAME <= pcm.size(); at += FRAME) {
    tones += d.frame(pcm.data() + at, FRAME) ? 1 : 0;
  }
  return tones + (d.finish() ? 1 : 0);
}

// The frequencies `hz`, each at -20 dBFS, in the cadence (on, off, ...), for `seconds`.
std::vector<std::int16_t> cadence(const std::vector<double>& hz, const std::vector<double>& on_off,
                                  double seconds) {
  double period = 0;
  for (const double c : on_off) period += c;
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < static_cast<int>(seconds * RATE); ++i) {
    const double t = static_cast<double>(i) / RATE;
    double at = std::fmod(t, period);
    bool on = false;
    for (std::size_t k = 0; k < on_off.size(); ++k) {
      if (at < on_off[k]) {
        on = k % 2 == 0;
        break;
      }
      at -= on_off[k];
    }
    double v = 0;
    for (const double f : hz) v += 3277 * std::sin(2 * M_PI * f * t);
    pcm.push_back(static_cast<std::int16_t>(on ? v : 0));
  }
  return pcm;
}

TEST(ToneDetector, NamesEachPlanByItsFrequenciesAndCadence) {
  const struct {
    const char* name;
    std::vector<double> hz;
    std::vector<double> on_off;
    ToneKind kind;
  } plans[] = {
      {"North American ringback", {440, 480}, {2, 4}, ToneKind::ringback},
      {"North American busy", {480, 620}, {0.5, 0.5}, ToneKind::busy},
      {"North American reorder", {480, 620}, {0.25, 0.25}, ToneKind::reorder},
      {"North American dial", {350, 440}, {100, 0}, ToneKind::dial},
      {"European busy", {425}, {0.5, 0.5}, ToneKind::busy},
      {"European ringing", {425}, {1, 4}, ToneKind::ringback},
      {"European dial", {425}, {100, 0}, ToneKind::dial},
      {"UK ringing", {400, 450}, {0.4, 0.2, 0.4, 2}, ToneKind::ringback},
      {"Australian ringing", {400, 425, 450}, {0.4, 0.2, 0.4, 2}, ToneKind::ringback},
      {"ringing used elsewhere", {400, 440}, {1, 4}, ToneKind::ringback},
      {"special information", {913.8}, {0.33, 1}, ToneKind::sit},
  };
  for (const auto& p : plans) {
    SCOPED_TRACE(p.name);
    ToneDetector d;
    const std::vector<std::int16_t> pcm = cadence(p.hz, p.on_off, 12);
    int on = 0;
    for (const std::int16_t v : pcm) on += v != 0 ? 1 : 0;
    // Every frame of tone, but for one where a burst starts or stops.
    EXPECT_NEAR(tone_frames(d, pcm), on / FRAME, 0.1 * on / FRAME + 2);
    for (int k = 0; k < static_cast<int>(ToneKind::count); ++k) {
      const double seconds = d.seconds(static_cast<ToneKind>(k));
      if (static_cast<ToneKind>(k) == p.kind) {
        EXPECT_NEAR(seconds, static_cast<double>(on) / RATE, 0.1 * on / RATE + 0.05);
      } else {
        EXPECT_EQ(seconds, 0) << tone_kind_name(static_cast<ToneKind>(k));
      }
    }
    EXPECT_EQ(d.keys(), "");
  }
}

TEST(ToneDetector, ReadsEveryKeyOfThePadWithTwistAndNoShorterThan40Ms) {
  const double ROW[] = {697, 770, 852, 941};
  const double COLUMN[] = {1209, 1336, 1477, 1633};
  for (const double twist_db : {0.0, 8.0}) {
    for (const double ms : {40.0, 50.0, 100.0}) {
      SCOPED_TRACE(std::to_string(ms) + " ms, twist " + std::to_string(twist_db) + " dB");
      std::vector<std::int16_t> pcm(800, 0);
      for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < static_cast<int>(ms * 8); ++i) {
          const double t = static_cast<double>(i) / RATE;
          pcm.push_back(static_cast<std::int16_t>(3277 * std::sin(2 * M_PI * ROW[k / 4] * t) +
                                                  3277 * std::pow(10, -twist_db / 20) *
                                                      std::sin(2 * M_PI * COLUMN[k % 4] * t)));
        }
        pcm.insert(pcm.end(), static_cast<std::size_t>(ms * 8), 0);
      }
      ToneDetector d;
      tone_frames(d, pcm);
      EXPECT_EQ(d.keys(), "123A456B789C*0#D");
    }
  }
  // A key of 20 ms is no key.
  ToneDetector d;
  std::vector<std::int16_t> blip(800, 0);
  for (int i = 0; i < 160; ++i) {
    blip.push_back(static_cast<std::int16_t>(
        3277 * (std::sin(2 * M_PI * 697 * i / RATE) + std::sin(2 * M_PI * 1209 * i / RATE))));
  }
  blip.insert(blip.end(), 800, 0);
  tone_frames(d, blip);
  EXPECT_EQ(d.keys(), "");
}

TEST(ToneDetector, SoundWithManyHarmonicsIsNoTone) {
  // A vowel-like sound: harmonics of a pitch gliding from 100 to 250 Hz over 2 s.
  std::vector<std::int16_t> pcm;
  double phase = 0;
  for (int i = 0; i < 2 * RATE; ++i) {
    const double pitch = 100 + 75.0 * i / RATE;
    phase += 2 * M_PI * pitch / RATE;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
    pcm.push_back(static_cast<std::int16_t>(4000 * v));
  }
  ToneDetector d;
  EXPECT_LT(tone_frames(d, pcm), 5);
  EXPECT_EQ(d.keys(), "");
}

}  // namespace
