// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the decoder's whole record loop over arbitrary bytes, with the default, stereo and
// forced-wideband settings (chosen by the input's length).
#include <cstdint>
#include <cstdio>

#include "decoder/decoder_driver.h"
#include "fuzz_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecoderSettings settings;
  settings.quiet = true;
  switch (size % 3) {
    case 1:
      settings.channels = 2;
      break;
    case 2:
      settings.forced_mode = 1;
      break;
    default:
      break;
  }
  SpeexDecoding codec;
  if (!setup_decoder(settings, codec)) return 0;
  FuzzStream in(data, size);
  PcmOutput output;
  if (!open_pcm_output("/dev/null", settings.rate, settings.channels, output)) return 0;
  VoiceInput voice{in.get(), {}, 0, 0};
  if (check_voice_input(voice, "fuzz input") != 0) return 0;
  StreamSummary summary;
  decode_voice_records(settings, codec, voice, {&output, size % 2 == 0 ? &summary : nullptr});
  close_pcm_output(output);
  return 0;
}
