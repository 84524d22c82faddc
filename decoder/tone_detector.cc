// SPDX-License-Identifier: BSD-3-Clause
// The Goertzel filters, the cadences of the line's tones, and the key presses they spell.
#include "decoder/tone_detector.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace {

// The call-progress plans' frequencies, then DTMF's rows and columns, in Hz.
constexpr std::array<double, ToneDetector::FREQUENCIES> HZ = {
    350,  400,  425,  440, 450, 480, 620, 913.8, 1370.6, 1776.7,  // call progress, SIT
    697,  770,  852,  941,                                        // DTMF rows
    1209, 1336, 1477, 1633};                                      // DTMF columns
enum : int { F350, F400, F425, F440, F450, F480, F620, SIT_FIRST, SIT_LAST = SIT_FIRST + 2 };
constexpr int ROWS = 10;
constexpr int COLUMNS = 14;
constexpr std::uint32_t ROW_BITS = 0xFu << ROWS;
constexpr std::uint32_t COLUMN_BITS = 0xFu << COLUMNS;
constexpr std::uint32_t SIT_BITS = 0x7u << SIT_FIRST;
constexpr char KEYS[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr std::uint32_t bit(int f) { return 1u << f; }

// A frame is a tone when its frequencies hold this share of its energy; a frame where a tone
// starts or stops, this share at least.
constexpr float TONE_SHARE = 0.6f;
constexpr float EDGE_SHARE = 0.3f;
// A frame right after a tone with at most this part of its energy is where the tone fades.
constexpr float FADE_ENERGY = 0.25f;
// Each frequency of a plan holds at least this part of its even share of what the plan holds.
constexpr float EACH_OF_PLAN = 0.15f;
// Frames quieter than this (mean square in 16-bit units) are silence, not looked at: -60 dBFS.
constexpr float SILENCE = 32768.0f * 32768.0f * 1e-6f;
// A key is held at least 40 ms (two frames of 20 ms, one of them whole).
constexpr int KEY_FRAMES = 2;

constexpr int count_bits(std::uint32_t v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

}  // namespace

const char* tone_kind_name(ToneKind kind) {
  static const char* const NAMES[] = {"busy", "reorder", "ringback", "dial", "sit"};
  return NAMES[static_cast<std::size_t>(kind)];
}

std::vector<std::pair<std::string, double>> ToneDetector::heard() const {
  std::vector<std::pair<std::string, double>> kinds;
  for (int k = 0; k < static_cast<int>(ToneKind::count); ++k) {
    const double s = seconds(static_cast<ToneKind>(k));
    if (s > 0) kinds.emplace_back(tone_kind_name(static_cast<ToneKind>(k)), s);
  }
  return kinds;
}

void ToneDetector::start(int rate, int frame_size) {
  rate_ = rate;
  frame_size_ = frame_size;
  step_ = std::max(1, rate / 4000);
  const double filter_rate = static_cast<double>(rate) / step_;
  for (int k = 0; k < FREQUENCIES; ++k) {
    coefficient_[static_cast<std::size_t>(k)] =
        static_cast<float>(2 * std::cos(2 * M_PI * HZ[static_cast<std::size_t>(k)] / filter_rate));
  }
  before_ = held_ = Found();
  holding_ = false;
  length_ = 0;
  energy_ = 0;
  spectrum_ = Phasors();
  run_frames_ = 0;
  run_count_.fill(0);
  frames_of_.fill(0);
  keys_.clear();
}

namespace {

// The tone plans: the frequencies each one plays together.
constexpr std::uint32_t PLANS[] = {
    bit(F440) | bit(F480),              // North American ringback
    bit(F480) | bit(F620),              // North American busy and reorder
    bit(F350) | bit(F440),              // North American dial tone
    bit(F425),                          // European busy, ringing and dial tone
    bit(F400) | bit(F450),              // UK ringing
    bit(F400) | bit(F425) | bit(F450),  // Australian ringing
    bit(F400) | bit(F440),              // ringing used elsewhere
    bit(SIT_FIRST),
    bit(SIT_FIRST + 1),
    bit(SIT_LAST),  // special information, in turn
};
constexpr auto PLAN_SIZES = [] {
  std::array<int, std::size(PLANS)> sizes{};
  for (std::size_t p = 0; p < sizes.size(); ++p) sizes[p] = count_bits(PLANS[p]);
  return sizes;
}();

// The plan, or the pair of DTMF frequencies, that holds at least `wanted` of the energy (the
// most, where several do), each of its frequencies a fair part of it (a key's weaker tone may be
// 8 dB down), or 0. Plans of call-progress tones closer than a frame's resolution (25 Hz
// apart) are judged only where `fine`: over two frames.
std::uint32_t plan_of(const std::array<float, FILTER_LANES>& share, float wanted, bool fine,
                      float* held_by_best = nullptr) {
  std::uint32_t best = 0;
  float most = wanted;
  float all = 0;
  for (int k = 0; k < ToneDetector::FREQUENCIES; ++k) all += share[static_cast<std::size_t>(k)];
  if (all < wanted) return 0;  // no plan can hold what all the frequencies do not
  auto consider = [&](std::uint32_t plan, int size) {
    float held = 0;
    float least = 1e9f;
    for (std::uint32_t rest = plan; rest != 0; rest &= rest - 1) {
      const float v = share[static_cast<std::size_t>(__builtin_ctz(rest))];
      held += v;
      least = std::min(least, v);
    }
    const float fair = EACH_OF_PLAN * held / static_cast<float>(size);
    if (held >= most && least >= fair) {
      most = held;
      best = plan;
    }
  };
  for (std::size_t p = 0; p < std::size(PLANS); ++p) {
    if (fine || PLAN_SIZES[p] == 1) consider(PLANS[p], PLAN_SIZES[p]);
  }
  // A key's pair holds no more than the strongest row and column together.
  float row_most = 0;
  float column_most = 0;
  for (int k = 0; k < 4; ++k) {
    row_most = std::max(row_most, share[static_cast<std::size_t>(ROWS + k)]);
    column_most = std::max(column_most, share[static_cast<std::size_t>(COLUMNS + k)]);
  }
  if (row_most + column_most >= most) {
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column)
        consider(bit(ROWS + row) | bit(COLUMNS + column), 2);
    }
  }
  if (held_by_best != nullptr) *held_by_best = best != 0 ? most : 0;
  return best;
}

}  // namespace

ToneDetector::Found ToneDetector::tones_in(const std::int16_t* samples, int count) {
  const int n = std::min(count, MAX_FRAME) / step_;
  Found found;
  if (n < 8) return found;
  // The frame at the filters' rate, and its energy: silence is not looked at.
  std::array<float, MAX_FRAME> x;
  float energy = 0;
  if (step_ == 2) {  // 8000 Hz, the answering machine's rate
    energy = static_cast<float>(halve_rate(samples, n, x.data()));
  } else {
    const float scale = 1.0f / static_cast<float>(step_);
    double sum_of_squares = 0;
    for (int i = 0; i < n; ++i) {
      float sum = 0;
      for (int j = 0; j < step_; ++j) sum += samples[i * step_ + j];
      x[static_cast<std::size_t>(i)] = sum * scale;
      sum_of_squares +=
          static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    }
    energy = static_cast<float>(sum_of_squares);
  }
  const float previous_energy = energy_;
  energy_ = energy;
  found.energy = energy / static_cast<float>(n);
  if (energy < SILENCE * static_cast<float>(n)) {
    spectrum_ = Phasors();
    return found;
  }
  std::array<float, FILTER_LANES> s1;
  std::array<float, FILTER_LANES> s2;
  run_filters(x.data(), n, coefficient_, s1, s2);
  if (n != length_) set_length(n);
  // The frame's spectrum at each frequency, and the share of its energy there (1 for a pure
  // tone at it); then the same over this frame and the one before, which tells apart the
  // frequencies 25 Hz apart that one frame cannot.
  std::array<float, FILTER_LANES> share;
  std::array<float, FILTER_LANES> pair_share;
  const float frame_scale = 2 / (static_cast<float>(n) * energy);
  const float pair_scale = 2 / (2 * static_cast<float>(n) * (energy + previous_energy));
  for (std::size_t k = 0; k < FILTER_LANES; ++k) {  // complex products, written out
    const float er = s1[k] - back_.re[k] * s2[k];
    const float ei = -(back_.im[k] * s2[k]);
    const float dr = last_.re[k] * er - last_.im[k] * ei;
    const float di = last_.re[k] * ei + last_.im[k] * er;
    const float pr = spectrum_.re[k] + (shift_.re[k] * dr - shift_.im[k] * di);
    const float pi = spectrum_.im[k] + (shift_.re[k] * di + shift_.im[k] * dr);
    spectrum_.re[k] = dr;
    spectrum_.im[k] = di;
    share[k] = (dr * dr + di * di) * frame_scale;
    pair_share[k] = (pr * pr + pi * pi) * pair_scale;
  }
  float held = 0;
  found.weak = plan_of(share, EDGE_SHARE, false, &held);
  found.strong = plan_of(pair_share, TONE_SHARE, true);
  if (found.strong == 0 && held >= TONE_SHARE) found.strong = found.weak;
  if (found.weak == 0) found.weak = found.strong;
  return found;
}

// The phase factors of a frame of `n` samples at the filters' rate.
void ToneDetector::set_length(int n) {
  length_ = n;
  const double filter_rate = static_cast<double>(rate_) / step_;
  for (std::size_t k = 0; k < FREQUENCIES; ++k) {
    const double w = 2 * M_PI * HZ[k] / filter_rate;
    last_.set(k, std::polar(1.0f, static_cast<float>(-w * (n - 1))));
    back_.set(k, std::polar(1.0f, static_cast<float>(-w)));
    shift_.set(k, std::polar(1.0f, static_cast<float>(-w * n)));
  }
}

bool ToneDetector::frame(const std::int16_t* samples, int count) {
  const Found next = tones_in(samples, count);
  const bool tone = holding_ && decide(before_, next);
  before_ = holding_ ? held_ : Found();
  held_ = next;
  holding_ = true;
  return tone;
}

bool ToneDetector::finish() {
  const bool tone = holding_ && decide(before_, Found());
  holding_ = false;
  run_ended();
  return tone;
}

// A frame is a tone when a frame beside it shares a frequency with it, one of them nearly all
// tone and the other at least half (where the tone starts or stops within the frame): no
// syllable holds its energy at the same one to three frequencies for 40 ms.
bool ToneDetector::decide(const Found& before, const Found& next) {
  const Found& it = held_;
  const std::uint32_t around_strong = before.strong | next.strong;
  const bool tone = (it.strong & (around_strong | before.weak | next.weak)) != 0 ||
                    (it.weak & around_strong) != 0;
  if (tone) {
    tone_frame(it.strong != 0 ? it.strong : it.weak);
    tone_energy_ = it.energy;
    return true;
  }
  // The frame after a tone, a quarter of its energy or less: where it dies away in the codec.
  const bool fade = run_frames_ > 0 && it.energy <= FADE_ENERGY * tone_energy_;
  run_ended();
  return fade;
}

void ToneDetector::tone_frame(std::uint32_t set) {
  if (run_frames_ > 0 && (set & run_last_) == 0) run_ended();  // another tone follows at once
  run_last_ = set;
  ++run_frames_;
  for (int k = 0; k < FREQUENCIES; ++k) {
    if ((set & bit(k)) != 0) ++run_count_[static_cast<std::size_t>(k)];
  }
}

// Names the run of tone frames that just ended by the frequencies in at least half its frames
// and its length.
void ToneDetector::run_ended() {
  if (run_frames_ == 0) return;
  std::uint32_t set = 0;
  for (int k = 0; k < FREQUENCIES; ++k) {
    if (2 * run_count_[static_cast<std::size_t>(k)] >= run_frames_) set |= bit(k);
  }
  const double seconds = static_cast<double>(run_frames_) * frame_size_ / rate_;
  const std::uint32_t rows = set & ROW_BITS;
  const std::uint32_t columns = set & COLUMN_BITS;
  int kind = -1;
  if (count_bits(rows) == 1 && count_bits(columns) == 1 && set == (rows | columns)) {
    if (run_frames_ >= KEY_FRAMES) {
      keys_ += KEYS[__builtin_ctz(rows) - ROWS][__builtin_ctz(columns) - COLUMNS];
    }
  } else if (set != 0 && (set & ~SIT_BITS) == 0) {
    kind = static_cast<int>(ToneKind::sit);
  } else if ((set & bit(F620)) != 0) {
    // 480 + 620 Hz: busy at 0.5 s on, reorder (congestion) at 0.25 s.
    kind = static_cast<int>(seconds < 0.375 ? ToneKind::reorder : ToneKind::busy);
  } else if ((set & bit(F350)) != 0) {
    kind = static_cast<int>(ToneKind::dial);  // 350 + 440 Hz
  } else if (set == bit(F425)) {
    // 425 Hz alone: busy at 0.5 s on, ringing at 1 s, dial tone held.
    kind = static_cast<int>(seconds < 0.75   ? ToneKind::busy
                            : seconds <= 2.5 ? ToneKind::ringback
                                             : ToneKind::dial);
  } else if ((set & (bit(F440) | bit(F480))) == (bit(F440) | bit(F480)) || (set & bit(F400)) != 0) {
    kind =
        static_cast<int>(ToneKind::ringback);  // 440 + 480, 400 + 450, 400 + 425 + 450, 400 + 440
  }
  if (kind >= 0)
    frames_of_[static_cast<std::size_t>(kind)] += static_cast<std::uint64_t>(run_frames_);
  run_frames_ = 0;
  run_count_.fill(0);
}
