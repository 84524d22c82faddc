// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the encoder's input side: the probe, the WAV header reader and every frame read that
// follows, over an in-memory stream, as the encoder drives them; with --tam (odd lengths) the
// frames come through the conversion to 8000 Hz mono.
#include <array>
#include <cstdint>
#include <cstdio>

#include "encoder/encoder_driver.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  EncoderSettings settings;
  settings.quiet = true;
  settings.tam = size % 2 == 1;
  if (size > 1) {
    // Raw input: let the first bytes choose the layout the options would give.
    static const int rates[] = {0, 1000, 8000, 11025, 22050, 44100, 96000, 384000};
    settings.raw_format.bits = (data[0] & 1) ? 8 : 16;
    settings.raw_format.channels = (data[0] & 2) ? 2 : 1;
    settings.raw_format.little_endian = (data[0] & 4) == 0;
    settings.raw_format.rate = rates[data[1] % 8];
  }
  PcmSource source;
  if (probe_pcm_input(in.get(), "fuzz input", settings, source) != 0) return 0;
  TamConverter converter;
  PcmFormat codec_format;
  if (settings.tam && !prepare_tam_input(settings, source, converter, codec_format)) return 0;

  // The largest frame the codec asks for: ultra-wideband, 640 samples per channel.
  static const int frame_sizes[] = {160, 320, 640};
  const int frame_len = source.converter != nullptr ? 160 : frame_sizes[size % 3];
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const PcmFormat& f = source.format;
  const PcmProbe probe{source.probe.data(), source.probed};
  const PcmProbe* first = source.probed > 0 ? &probe : nullptr;
  std::int64_t* remaining = source.wav ? &source.remaining : nullptr;
  for (;;) {
    const int got = source.converter != nullptr
                        ? converter.read_frame(in.get(), frame_len, frame.data(), first, remaining)
                        : fetch_pcm_frame(in.get(), frame_len, f.bits, f.channels, f.little_endian,
                                          frame.data(), first, remaining);
    if (got <= 0) break;
    first = nullptr;
  }
  return 0;
}
