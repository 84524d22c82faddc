// SPDX-License-Identifier: BSD-3-Clause
// Playing a message on the sound card through ALSA (which PipeWire and PulseAudio serve on
// desktops): a run without an output operand. ALSA's library is loaded only for it.
#pragma once

#include <memory>

#include "decoder/pcm_output.h"

// The sound card as an output: ALSA's default device, opened when the run opens its output,
// before the first record is decoded. `plan` (made by the command line) names the message in
// its messages ("Error: cannot play NAME: REASON") by its title.
std::unique_ptr<PcmOutput> make_sound_card_output(const AudioPlan& plan, Reporter& reporter);
