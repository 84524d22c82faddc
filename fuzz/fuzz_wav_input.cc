// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the encoder from its input on: the probe, the WAV header reader and every frame read
// that follows, the encode and the records, through the engine itself into an output that
// discards them. With --tam (odd lengths) the frames come through the conversion to 8000 Hz
// mono and the speech level meter, and every other such input also through --level.
#include <cstdint>
#include <cstdio>

#include "encoder/encoder_driver.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream in(data, size);
  EncoderSettings settings;
  settings.quiet = true;
  settings.tam = size % 2 == 1;
  settings.level = settings.tam && size % 4 == 3;
  settings.level_db = -22;
  if (size > 1) {
    // Raw input: let the first bytes choose the layout the options would give.
    static const int rates[] = {0, 1000, 8000, 11025, 22050, 44100, 96000, 384000};
    settings.raw_format.bits = (data[0] & 1) ? 8 : 16;
    settings.raw_format.channels = (data[0] & 2) ? 2 : 1;
    settings.raw_format.little_endian = (data[0] & 4) == 0;
    settings.raw_format.rate = rates[data[1] % 8];
    // Most inputs are meant as raw PCM, so that --tam converts them rather than refuse them.
    settings.raw_format_given = (data[0] & 8) == 0;
    // Without --tam, the modes the codec has: their frames are 160, 320 and 640 samples.
    if (!settings.tam) settings.forced_mode = data[1] / 8 % 4 - 1;
  }
  DiscardingOutput output("fuzz.spx");
  SilentReporter reporter;
  encode_stream(settings, in.get(), "fuzz input", output, reporter);
  return 0;
}
