// SPDX-License-Identifier: BSD-3-Clause
// What every container writer of the decoder is: it takes 16-bit samples and writes them in its
// container to a file. Only the interface, so that the writers include it and the file output
// that picks one (decoder/pcm_output.h) includes them, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class Reporter;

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
