// SPDX-License-Identifier: BSD-3-Clause
// The Ogg containers the decoder writes through the Xiph libraries: Ogg Opus with libopus and
// libogg (at the message's own rate: libopusenc would resample every message to 48 kHz, which
// costs more than the encoding), Ogg Vorbis with libvorbis and libogg, each loaded when its
// first output is written (a WAV or raw run never maps them). The stream's serial number is drawn
// from the message (its title and date), never from the clock, so that the same message gives the
// same file on every run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "decoder/output_naming.h"
#include "decoder/pcm_writer.h"

// The writer of `plan`'s container (opus or vorbis) over `file`.
std::unique_ptr<PcmWriter> make_ogg_writer(const AudioPlan& plan, std::FILE* file,
                                           Reporter& reporter);

// The Ogg serial number of an output with these tags: the same for the same message.
std::uint32_t ogg_serial(const std::string& title, const std::string& date);
