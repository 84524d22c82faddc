// SPDX-License-Identifier: BSD-3-Clause
// PCM output of the decoder: a WAV file with patched lengths, a raw PCM file or standard output,
// always 16-bit signed little-endian samples.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/output.h"

// Whether a WAV header is written: when the name ends in ".wav" or ".WAV", or on standard
// output ("-") too.
enum class PcmContainer { by_name, wav_on_standard_output };

struct PcmOutput {
  Output* target = nullptr;      // where the bytes go, and how they are finished
  std::FILE* file = nullptr;     // its open stream
  const char* name = "";         // its name, for messages
  bool is_wav = false;           // a header was written and its lengths are patched at the end
  std::uint64_t data_bytes = 0;  // sample bytes handed over so far
  int write_error = 0;           // errno of the first failed write, 0 while all is well
  long header_at = 0;  // where the WAV header starts; -1: standard output that cannot seek
};

// What the decoder writes to is named for it: false after saying so when `out_name` is empty
// (no sound card output) or ends in the suffix of another audio format (is_audio_file_name)
// or of a voice record stream (.spx), in any case; `in_name` goes into the hint.
bool pcm_output_name_acceptable(const char* out_name, const char* in_name);

// Opens `target` (named "-": standard output, raw unless `container` says otherwise; an empty
// name is refused) and writes the WAV header when its name ends in ".wav" or ".WAV". On
// failure reports the reason and returns false.
bool open_pcm_output(Output& target, int rate, int channels, PcmOutput& output,
                     PcmContainer container = PcmContainer::by_name);

// Writes the 44-byte WAV header, both lengths at the placeholder 0x7FFFFFFF.
void emit_wav_header(std::FILE* file, int rate, int channels);

// Appends `count` samples (all channels together, interleaved) in little-endian order.
void write_pcm_samples(PcmOutput& output, const std::int16_t* samples, int count);

// For a WAV output, writes the final RIFF and data lengths into the header. A WAV on standard
// output that cannot seek (a pipe) keeps its placeholders without a warning.
void finish_pcm_output(PcmOutput& output);

// Closes the output, standard output included. Returns false after reporting that output was
// lost (a failed write, flush or close); the caller then commits or abandons the target.
bool close_pcm_output(PcmOutput& output);
