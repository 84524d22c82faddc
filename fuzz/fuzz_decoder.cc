// SPDX-License-Identifier: BSD-3-Clause
// Fuzzes the decoder's engine over arbitrary bytes, from the look at the first bytes to the
// commit, with the default, stereo and forced-wideband settings (chosen by the input's length);
// every other input goes through the --info summary instead of the PCM output.
#include <cstdint>
#include <cstdio>

#include "decoder/decoder_driver.h"
#include "decoder/pcm_output.h"
#include "decoder/stream_info.h"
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
  FuzzStream in(data, size);
  if (size % 2 == 0) {
    DiscardingOutput output("fuzz.wav");
    SilentReporter reporter;
    AudioPlan plan;
    plan.file = output.plan();
    plan.container = Container::wav;
    FilePcmOutput audio(output, plan, reporter);
    decode_stream(settings, in.get(), "fuzz input", audio, reporter);
  } else {
    SummarySink summary;
    SilentReporter reporter;
    scan_stream(settings, in.get(), "fuzz input", summary, reporter);
  }
  return 0;
}
