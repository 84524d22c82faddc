// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the encoder's input side: the probe, the WAV header reader and every frame read that
// follows, through the frame source the encoder reads; with --tam (odd lengths) the frames come
// through the conversion to 8000 Hz mono.
#include <array>
#include <cstdint>
#include <cstdio>

#include "encoder/frame_source.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  const bool tam = size % 2 == 1;
  PcmFormat raw;
  if (size > 1) {
    // Raw input: let the first bytes choose the layout the options would give.
    static const int rates[] = {0, 1000, 8000, 11025, 22050, 44100, 96000, 384000};
    raw.bits = (data[0] & 1) ? 8 : 16;
    raw.channels = (data[0] & 2) ? 2 : 1;
    raw.little_endian = (data[0] & 4) == 0;
    raw.rate = rates[data[1] % 8];
  }
  FrameSource source;
  if (!source.open(in.get(), "fuzz input", raw, tam ? WavRates::resampled : WavRates::codec)) {
    return 0;
  }
  if (tam && !source.convert_for_tam(true)) return 0;

  // The largest frame the codec asks for: ultra-wideband, 640 samples per channel.
  static const int frame_sizes[] = {160, 320, 640};
  const int frame_len = tam ? 160 : frame_sizes[size % 3];
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  while (source.read_frame(frame_len, frame.data()) > 0) {
  }
  return 0;
}
