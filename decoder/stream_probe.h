// SPDX-License-Identifier: BSD-3-Clause
// What the first bytes of a decoder input say: files that are certainly not a voice record
// stream (a WAV, Ogg, FLAC or MP3 file, a web page or XML document) are told apart before
// anything is decoded. The bytes looked at go on to the record reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// Reads the first bytes of `in` into `ahead` and adds white space read past it to `skipped`.
// Returns what the input is when it is no voice record stream ("a WAV file", ...), else
// nullptr; a read error leaves the stream's error indicator set.
const char* probe_voice_stream(std::FILE* in, ReadAhead& ahead, std::uint64_t& skipped);

// True when `name` ends, in any case, in the extension of a compressed audio format or of a
// voice record stream (.mp3, .ogg, .oga, .opus, .flac, .m4a, .aac, .spx): no name for the
// decoder's WAV or raw output.
bool is_foreign_output_name(const char* name);
