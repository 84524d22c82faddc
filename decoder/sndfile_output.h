// SPDX-License-Identifier: BSD-3-Clause
// The containers the decoder writes through libsndfile: FLAC and MP3,
// with the message's name, its date and the program as tags where the container has them.
// libsndfile is loaded when the first such output is written; a WAV or raw run never maps it.
#pragma once

#include <cstdio>
#include <memory>

#include "decoder/output_naming.h"
#include "decoder/pcm_writer.h"

// The writer of `plan`'s container (flac or mp3) over `file`, which must seek.
std::unique_ptr<PcmWriter> make_sndfile_writer(const AudioPlan& plan, std::FILE* file,
                                               Reporter& reporter);
