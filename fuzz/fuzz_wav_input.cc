// Fuzzes the encoder's input side: the probe, the WAV header reader and every frame read that
// follows, over an in-memory stream, as the encoder drives them.
#include <array>
#include <cstdint>
#include <cstdio>

#include "encoder/encoder_driver.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  PcmFormat raw;
  if (size > 0) {
    // Raw input: let the first byte choose the layout the options would give.
    raw.bits = (data[0] & 1) ? 8 : 16;
    raw.channels = (data[0] & 2) ? 2 : 1;
    raw.little_endian = (data[0] & 4) == 0;
  }
  PcmSource source;
  if (probe_pcm_input(in.get(), "fuzz input", raw, source) != 0) return 0;

  // The largest frame the codec asks for: ultra-wideband, 640 samples per channel.
  static const int frame_sizes[] = {160, 320, 640};
  const int frame_len = frame_sizes[size % 3];
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const PcmFormat& f = source.format;
  const PcmProbe probe{source.probe.data(), source.probed};
  const PcmProbe* first = source.wav ? nullptr : &probe;
  while (fetch_pcm_frame(in.get(), frame_len, f.bits, f.channels, f.little_endian, frame.data(),
                         first, source.wav ? &source.remaining : nullptr) > 0) {
    first = nullptr;
  }
  return 0;
}
