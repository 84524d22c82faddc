// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --info: a summary of each input, decoded as a normal run decodes it, on
// standard output instead of its audio.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decoder/decoder_driver.h"

// What --info reports of a stream: the figures of the audio that decoding it writes.
struct StreamSummary {
  std::uint64_t records = 0;          // records read
  std::uint64_t frames = 0;           // codec frames decoded
  std::uint64_t speech_frames = 0;    // frames whose level is above SPEECH_LEVEL_DBFS
  std::uint64_t skipped_bytes = 0;    // bytes passed over to find a record
  std::uint64_t damaged_records = 0;  // records where the codec reported an error or overflow
  int peak = 0;                       // the largest sample magnitude, 0 to 32768
};

// The frame level (root mean square, dB below full scale) above which a frame counts as speech.
constexpr double SPEECH_LEVEL_DBFS = -40.0;

// The summary of a stream as the record loop decodes it: each frame tallied, the damaged
// records counted instead of reported.
class SummarySink final : public FrameSink {
 public:
  void start(int rate, int channels, int frame_size) override;
  void record_read() override { ++summary_.records; }
  void frame(const std::int16_t* samples, int count) override;
  bool damaged(bool error) override;
  void finish(std::uint64_t skipped_bytes) override { summary_.skipped_bytes = skipped_bytes; }

  const StreamSummary& summary() const { return summary_; }
  int rate() const { return rate_; }
  int frame_size() const { return frame_size_; }

 private:
  StreamSummary summary_;
  int rate_ = 0;
  int frame_size_ = 0;
};

// Prints the summary of `summary`, the stream read from `name` and decoded at `rate` Hz, as one
// line of text or (with `json`) one JSON object.
void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json);

// `name` as messages and the text summary show it: as it is, or, when it holds control
// characters or bytes that are not UTF-8, quoted in the shell-escape style of GNU ls
// ('a'$'\n''b'), so that a line stays one line and a terminal shows no escape sequence.
std::string quoted_name(const char* name);

// Summarises each of the `count` inputs named in `paths` ("-": standard input) in order. An
// input that cannot be read or is refused is reported on stderr (with --json, also as a line
// {"file": ..., "error": ...} on standard output) and the others go on. Returns the exit
// status: 1 when any input failed or the summary could not be written.
int run_stream_info(const DecoderSettings& settings, int count, char** paths);
