// SPDX-License-Identifier: BSD-3-Clause
// The frame loops written once and compiled for each vector width, the widest that the
// processor has taken.
#include "decoder/frame_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && !defined(__AVX2__)
#include <cpuid.h>
#endif

namespace {

// Each kernel is written once for a vector of W lanes (GCC's and clang's vector extension) and
// built twice: for plain x86-64 (SSE2) and for AVX2, chosen once by what the processor has.
template <int W>
struct Lanes {
  typedef double Doubles __attribute__((vector_size(W * sizeof(double))));
  typedef float Floats __attribute__((vector_size(W * sizeof(float))));
  typedef std::int32_t Ints __attribute__((vector_size(W * sizeof(std::int32_t))));
  typedef std::uint32_t Unsigned __attribute__((vector_size(W * sizeof(std::uint32_t))));
  typedef std::int16_t Shorts __attribute__((vector_size(W * sizeof(std::int16_t))));
};

template <int W>
[[gnu::always_inline]] inline FrameMoments moments_of(const std::int16_t* samples, int count) {
  using V = typename Lanes<W>::Doubles;
  // The frame in doubles between zeros: 4 before it (lag 4 reaches back that far) and enough
  // after it to fill the last vector. Products of 16-bit samples and their sums over a frame
  // stay below 2^53, so the sums are exact in any order.
  constexpr int BEFORE = 4;
  std::array<double, BEFORE + MOMENT_SAMPLES + 8> x;
  count = std::min(count, MOMENT_SAMPLES);
  const int padded = (count + W - 1) / W * W;
  std::fill(x.begin(), x.begin() + BEFORE, 0.0);
  // The samples past the frame in its last vector read as zeros.
  // Eight samples at a time (one 128-bit load), whatever W is.
  typedef std::int16_t Shorts8 __attribute__((vector_size(16)));
  typedef std::int32_t Ints8 __attribute__((vector_size(32)));
  Shorts8 low = {};
  Shorts8 high = {};
  auto widen = [&](const std::int16_t* from, int i) {
    Shorts8 in;
    std::memcpy(&in, from, sizeof in);
    const Ints8 ints = __builtin_convertvector(in, Ints8);
    for (int part = 0; part < 8; part += W) {
      typename Lanes<W>::Ints some;
      std::memcpy(&some, reinterpret_cast<const std::int32_t*>(&ints) + part, sizeof some);
      const V wide = __builtin_convertvector(some, V);
      std::memcpy(&x[static_cast<std::size_t>(BEFORE + i + part)], &wide, sizeof wide);
    }
    low = in < low ? in : low;
    high = in > high ? in : high;
  };
  int i = 0;
  for (; i + 8 <= count; i += 8) widen(samples + i, i);
  if (i < count) {
    std::array<std::int16_t, 8> tail{};
    std::copy(samples + i, samples + count, tail.begin());
    widen(tail.data(), i);
  }
  V sum[5] = {};
#pragma GCC unroll 2
  for (i = 0; i < padded; i += W) {
    V now;
    std::memcpy(&now, &x[static_cast<std::size_t>(BEFORE + i)], sizeof now);
#pragma GCC unroll 5
    for (int lag = 0; lag <= 4; ++lag) {
      V back;
      std::memcpy(&back, &x[static_cast<std::size_t>(BEFORE + i - lag)], sizeof back);
      sum[lag] += now * back;
    }
  }
  FrameMoments m;
  for (int k = 0; k < 8; ++k)
    m.peak = std::max({m.peak, -static_cast<int>(low[k]), static_cast<int>(high[k])});
  for (int lag = 0; lag <= 4; ++lag) {
    double total = 0;
    for (int k = 0; k < W; ++k) total += sum[lag][k];
    m.lags[static_cast<std::size_t>(lag)] = static_cast<std::int64_t>(total);
  }
  return m;
}

template <int W>
[[gnu::always_inline]] inline void filters_of(const float* x, int n,
                                              const std::array<float, FILTER_LANES>& coefficient,
                                              std::array<float, FILTER_LANES>& s1,
                                              std::array<float, FILTER_LANES>& s2) {
  using V = typename Lanes<W>::Floats;
  constexpr int GROUPS = FILTER_LANES / W;
  V c[GROUPS];
  V v1[GROUPS] = {};
  V v2[GROUPS] = {};
  std::memcpy(c, coefficient.data(), sizeof c);
  // Two samples a step, the two states taking turns as the newer one: no state is copied.
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const float first = x[i];
    const float second = x[i + 1];
#pragma GCC unroll 8  // the states stay in registers
    for (int g = 0; g < GROUPS; ++g) {
      v2[g] = first + c[g] * v1[g] - v2[g];
      v1[g] = second + c[g] * v2[g] - v1[g];
    }
  }
  if (i < n) {
    const float last = x[i];
#pragma GCC unroll 8
    for (int g = 0; g < GROUPS; ++g) {
      const V v0 = last + c[g] * v1[g] - v2[g];
      v2[g] = v1[g];
      v1[g] = v0;
    }
  }
  std::memcpy(s1.data(), v1, sizeof v1);
  std::memcpy(s2.data(), v2, sizeof v2);
}

template <int W>
[[gnu::always_inline]] inline double halved_of(const std::int16_t* samples, int n, float* x) {
  using I = typename Lanes<W>::Ints;
  using U = typename Lanes<W>::Unsigned;
  using F = typename Lanes<W>::Floats;
  using H = typename Lanes<W / 2>::Ints;
  using D = typename Lanes<W / 2>::Doubles;
  // A pair of samples read as one 32-bit lane: the first in its low half (x86 is
  // little-endian), each half brought down with its sign.
  D energy[2] = {};
  int i = 0;
  for (; i + W <= n; i += W) {
    I both;
    std::memcpy(&both, samples + 2 * i, sizeof both);
    const I sum = ((I)((U)both << 16) >> 16) + (both >> 16);
    const F half = __builtin_convertvector(sum, F) * 0.5f;
    std::memcpy(x + i, &half, sizeof half);
    // Each half of the sums in doubles, which hold their squares exactly.
    H low;
    H high;
    std::memcpy(&low, &sum, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&sum) + sizeof low, sizeof high);
    const D first = __builtin_convertvector(low, D);
    const D second = __builtin_convertvector(high, D);
    energy[0] += first * first;
    energy[1] += second * second;
  }
  double total = 0;
  for (int k = 0; k < W / 2; ++k) total += energy[0][k] + energy[1][k];
  for (; i < n; ++i) {
    const int sum = samples[2 * i] + samples[2 * i + 1];
    x[i] = static_cast<float>(sum) * 0.5f;
    total += static_cast<double>(sum) * sum;
  }
  return total / 4;
}

#if defined(__x86_64__) && !defined(__AVX2__)
#define VOX_TWO_WIDTHS 1
// No fused multiply-add in either build: both round the same way.
[[gnu::target("avx2")]] FrameMoments moments_wide(const std::int16_t* samples, int count) {
  return moments_of<4>(samples, count);
}
[[gnu::target("avx2")]] void filters_wide(const float* x, int n,
                                          const std::array<float, FILTER_LANES>& coefficient,
                                          std::array<float, FILTER_LANES>& s1,
                                          std::array<float, FILTER_LANES>& s2) {
  filters_of<8>(x, n, coefficient, s1, s2);
}
[[gnu::target("avx2")]] double halved_wide(const std::int16_t* samples, int n, float* x) {
  return halved_of<8>(samples, n, x);
}
bool wide_wanted = true;
// AVX2 in the processor, and its wide registers kept by the system (XCR0's SSE and AVX bits).
// Asked the first time a kernel runs: the compiler's own check comes with a constructor that
// probes the processor at the start of every run, also of one that never looks for a tone.
bool processor_has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
    return false;
  }
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}
bool has_avx2() {
  static const bool has = processor_has_avx2();
  return has && wide_wanted;
}
#endif

}  // namespace

void use_wide_vectors(bool wide) {
#ifdef VOX_TWO_WIDTHS
  wide_wanted = wide;
#else
  (void)wide;
#endif
}

FrameMoments frame_moments(const std::int16_t* samples, int count) {
#ifdef VOX_TWO_WIDTHS
  if (has_avx2()) return moments_wide(samples, count);
#endif
  return moments_of<2>(samples, count);
}

void run_filters(const float* x, int n, const std::array<float, FILTER_LANES>& coefficient,
                 std::array<float, FILTER_LANES>& s1, std::array<float, FILTER_LANES>& s2) {
#ifdef VOX_TWO_WIDTHS
  if (has_avx2()) return filters_wide(x, n, coefficient, s1, s2);
#endif
  filters_of<4>(x, n, coefficient, s1, s2);
}

double halve_rate(const std::int16_t* samples, int n, float* x) {
#ifdef VOX_TWO_WIDTHS
  if (has_avx2()) return halved_wide(samples, n, x);
#endif
  return halved_of<4>(samples, n, x);
}
