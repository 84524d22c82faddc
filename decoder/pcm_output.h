// SPDX-License-Identifier: BSD-3-Clause
// The audio output of one decoding run, from its opening to its end: a file (or standard
// output) in the container its plan names, or the sound card (decoder/playback.h). Whichever
// it is, it owns its finish order (the container completed, the stream closed, the output kept
// or taken back) and says its own failures; the record loop only feeds it.
//
// A file output writes through the PcmWriter of its container (decoder/pcm_writer.h): the WAV
// writer (a 44-byte header whose lengths are patched at the end, or left at their placeholders
// where the output cannot seek) and the raw writer (the samples alone) here, FLAC and MP3, Ogg
// Opus and Vorbis in modules of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "decoder/output_naming.h"
#include "decoder/pcm_writer.h"
#include "platform/output.h"
#include "platform/report.h"

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;

  // What the command line decided about the output.
  virtual const AudioPlan& plan() const = 0;
  // False, after saying so, when the output is the file that `input` reads.
  virtual bool differs_from(std::FILE* input) = 0;

  // Opens the output for audio at `rate` Hz in `channels` channels, and writes what its
  // container puts before the samples. False after saying why it cannot.
  virtual bool open(int rate, int channels) = 0;
  // Appends `count` samples (all channels together, interleaved).
  virtual void samples(const std::int16_t* samples, int count) = 0;
  // Whether a write failed: what the run does after it is lost.
  virtual bool failed() const = 0;
  // Sample bytes taken so far.
  virtual std::uint64_t data_bytes() const = 0;

  // After the last sample: completes the container when `whole` (the run read its whole input:
  // a cut-off WAV is not patched to look whole), and closes the output. False after saying that
  // output was lost (a failed write, flush or close).
  virtual bool close(bool whole) = 0;
  // After a close that succeeded: the output is kept. False after saying why it could not be;
  // it is then taken back.
  virtual bool commit() = 0;
  // The run failed, or set its message aside: takes back what it made of the output.
  virtual void abandon() = 0;
};

// Audio into `target` (which places the file) as `plan` says.
class FilePcmOutput final : public PcmOutput {
 public:
  FilePcmOutput(Output& target, AudioPlan plan, Reporter& reporter)
      : target_(target), plan_(std::move(plan)), reporter_(reporter) {}
  FilePcmOutput(const FilePcmOutput&) = delete;
  FilePcmOutput& operator=(const FilePcmOutput&) = delete;

  const AudioPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE* input) override { return target_.differs_from(input); }
  bool open(int rate, int channels) override;
  void samples(const std::int16_t* samples, int count) override {
    writer_->samples(samples, count);
  }
  bool failed() const override { return writer_->write_error() != 0; }
  std::uint64_t data_bytes() const override { return writer_ ? writer_->data_bytes() : 0; }
  bool close(bool whole) override;
  bool commit() override;
  void abandon() override { target_.abandon(); }

  // The container's writer, once open.
  PcmWriter& writer() { return *writer_; }

 private:
  Output& target_;
  AudioPlan plan_;
  Reporter& reporter_;
  std::unique_ptr<PcmWriter> writer_;
};

// The writer of the container `plan` names, for `file`.
std::unique_ptr<PcmWriter> make_pcm_writer(const AudioPlan& plan, std::FILE* file,
                                           Reporter& reporter);

// Writes the 44-byte WAV header, both lengths at the placeholder 0x7FFFFFFF.
void emit_wav_header(std::FILE* file, int rate, int channels);
