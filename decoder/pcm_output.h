// SPDX-License-Identifier: BSD-3-Clause
// PCM output of the decoder: 16-bit signed little-endian samples, in the container the output's
// plan names, through the PcmWriter of that container (decoder/pcm_writer.h): the WAV writer (a
// 44-byte header whose lengths are patched at the end, or left at their placeholders where the
// output cannot seek) and the raw writer (the samples alone) here, FLAC and MP3, Ogg Opus and
// Vorbis, and playback in modules of their own. The record loop feeds whichever it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "decoder/pcm_writer.h"
#include "platform/output.h"
#include "platform/report.h"

// The writer of the container `plan` names, for `file`.
std::unique_ptr<PcmWriter> make_pcm_writer(const OutputPlan& plan, std::FILE* file,
                                           Reporter& reporter);

// An open PCM output: its target, which finishes the file, and the writer of its container.
struct PcmOutput {
  Output* target = nullptr;
  std::unique_ptr<PcmWriter> writer;
};

// Opens `target` and writes what its container puts before the samples. On failure says the
// reason and returns false.
bool open_pcm_output(Output& target, int rate, int channels, PcmOutput& output, Reporter& reporter);

// Writes the 44-byte WAV header, both lengths at the placeholder 0x7FFFFFFF.
void emit_wav_header(std::FILE* file, int rate, int channels);

// Appends `count` samples (all channels together, interleaved) in little-endian order.
inline void write_pcm_samples(PcmOutput& output, const std::int16_t* samples, int count) {
  output.writer->samples(samples, count);
}

// Completes the container: for a WAV output, writes the final RIFF and data lengths into the
// header. A WAV on standard output that cannot seek (a pipe) keeps its placeholders without a
// warning.
inline void finish_pcm_output(PcmOutput& output) { output.writer->finish(); }

// Closes the output, standard output included. Returns false after saying that output was
// lost (a failed write, flush or close); the caller then commits or abandons the target.
bool close_pcm_output(PcmOutput& output, Reporter& reporter);
