// Fuzzes the encoder's input side: the probe, the WAV header reader and every frame read that
// follows, over an in-memory stream, as the encoder drives them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "encoder/pcm_input.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  std::array<unsigned char, PROBE_LENGTH> probe_bytes{};
  const int probed = static_cast<int>(std::fread(probe_bytes.data(), 1, PROBE_LENGTH, in.get()));

  PcmFormat format;
  std::int64_t remaining = 0;
  bool wav = probed >= 4 && std::memcmp(probe_bytes.data(), "RIFF", 4) == 0;
  if (wav) {
    std::uint32_t data_size = 0;
    if (scan_wav_header(in.get(), format.rate, format.channels, format.bits, data_size) == -1) return 0;
    remaining = data_size;
  } else if (size > 0) {
    // Raw input: let the first byte choose the layout the options would give.
    format.bits = (data[0] & 1) ? 8 : 16;
    format.channels = (data[0] & 2) ? 2 : 1;
    format.little_endian = (data[0] & 4) == 0;
  }

  // The largest frame the codec asks for: ultra-wideband, 640 samples per channel.
  static const int frame_sizes[] = {160, 320, 640};
  const int frame_len = frame_sizes[size % 3];
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const PcmProbe probe{probe_bytes.data(), probed};
  const PcmProbe* first = wav ? nullptr : &probe;
  while (fetch_pcm_frame(in.get(), frame_len, format.bits, format.channels, format.little_endian,
                         frame.data(), first, wav ? &remaining : nullptr) > 0) {
    first = nullptr;
  }
  return 0;
}
