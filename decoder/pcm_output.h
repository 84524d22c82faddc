// SPDX-License-Identifier: BSD-3-Clause
// PCM output of the decoder: a WAV file with patched lengths, a raw PCM file or standard output,
// always 16-bit signed little-endian samples.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// Whether a WAV header is written: when the name ends in ".wav" or ".WAV", or on standard
// output ("-") too.
enum class PcmContainer { by_name, wav_on_standard_output };

struct PcmOutput {
  StreamHandle stream;
  const char* name = "";         // the path it was opened with, for messages
  bool is_wav = false;           // a header was written and its lengths are patched at the end
  std::uint64_t data_bytes = 0;  // sample bytes handed over so far
  int write_error = 0;           // errno of the first failed write, 0 while all is well
  long header_at = 0;  // where the WAV header starts; -1: standard output that cannot seek
};

// Opens `name` ("-": standard output, raw unless `container` says otherwise) and writes the WAV
// header when the name ends in ".wav" or ".WAV". On failure prints the reason on stderr and
// returns false.
bool open_pcm_output(const char* name, int rate, int channels, PcmOutput& output,
                     PcmContainer container = PcmContainer::by_name);

// Starts the output on an open `stream` named `name`: a WAV file, its header written, when the
// name ends in ".wav" or ".WAV", else raw.
void start_pcm_output(StreamHandle stream, const char* name, int rate, int channels,
                      PcmOutput& output, PcmContainer container = PcmContainer::by_name);

// Writes the 44-byte WAV header, both lengths at the placeholder 0x7FFFFFFF.
void emit_wav_header(std::FILE* file, int rate, int channels);

// Appends `count` samples (all channels together, interleaved) in little-endian order.
void write_pcm_samples(PcmOutput& output, const std::int16_t* samples, int count);

// For a WAV output, writes the final RIFF and data lengths into the header. A WAV on standard
// output that cannot seek (a pipe) keeps its placeholders without a warning.
void finish_pcm_output(PcmOutput& output);

// Closes the output, standard output included. Returns 0, or 1 after reporting that output
// was lost (a failed write, flush or close).
int close_pcm_output(PcmOutput& output);
