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
