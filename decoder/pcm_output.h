// SPDX-License-Identifier: BSD-3-Clause
// PCM output of the decoder: 16-bit signed little-endian samples, in the container the output's
// plan names. Each container is a PcmWriter: the WAV writer (a 44-byte header whose lengths are
// patched at the end, or left at their placeholders where the output cannot seek) and the raw
// writer (the samples alone). The record loop feeds whichever it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/output.h"
#include "platform/report.h"

class PcmWriter {
 public:
  PcmWriter(std::FILE* file, Reporter& reporter) : file_(file), reporter_(reporter) {}
  virtual ~PcmWriter() = default;
  PcmWriter(const PcmWriter&) = delete;
  PcmWriter& operator=(const PcmWriter&) = delete;

  // Writes what comes before the samples of audio at `rate` Hz in `channels` channels. False
  // after saying why the container cannot take it.
  virtual bool start(int rate, int channels) = 0;
  // Appends `count` samples (all channels together, interleaved): in little-endian order,
  // unless the container encodes them.
  virtual void samples(const std::int16_t* samples, int count);
  // After the last sample of a run that read its whole input: completes the container.
  virtual void finish() = 0;
  // Lets go of the file before its target closes it: nothing more is written after it.
  virtual void end() {}
  // Whether a failed write has been said already (by a writer that knows better than "cannot
  // write NAME").
  virtual bool failure_said() const { return false; }

  // Sample bytes handed over so far; set_data_bytes stands in for writing that many (the tests
  // of lengths beyond what a WAV header holds).
  std::uint64_t data_bytes() const { return data_bytes_; }
  void set_data_bytes(std::uint64_t bytes) { data_bytes_ = bytes; }

  // The errno of the first failed write, 0 while all is well.
  int write_error() const { return write_error_; }

 protected:
  void put(const void* bytes, std::size_t n);
  // Takes the error of a failed write into write_error(), if none came before.
  void note_error();

  std::FILE* file_;
  Reporter& reporter_;
  std::uint64_t data_bytes_ = 0;  // sample bytes handed over so far
  int write_error_ = 0;
};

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
