// SPDX-License-Identifier: BSD-3-Clause
// Playing a message on the sound card through ALSA (which PipeWire and PulseAudio serve on
// desktops): a run without an output operand. ALSA's library is loaded only for it.
#pragma once

#include <memory>

#include "decoder/pcm_writer.h"
#include "platform/output.h"

// The writer that plays what it is given on ALSA's default device; `plan`'s title names the
// message in its messages ("Error: cannot play NAME: REASON").
std::unique_ptr<PcmWriter> make_playback_writer(const OutputPlan& plan, Reporter& reporter);

// The output of a run that plays: nothing is written to a file.
class PlaybackOutput final : public Output {
 public:
  // The sound card as `plan` (made by the command line: its title names the message) says.
  explicit PlaybackOutput(OutputPlan plan);
  ~PlaybackOutput() override;
  const OutputPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE*) override { return true; }
  std::FILE* open() override;
  int close() override;
  bool commit() override { return true; }
  void abandon() override { close(); }

 private:
  OutputPlan plan_;
  std::FILE* sink_ = nullptr;
};
