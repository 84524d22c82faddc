// SPDX-License-Identifier: BSD-3-Clause
// The interface between the decoder's record loop and what takes its frames.
#pragma once

#include <cstdint>

// Where the record loop hands what it decodes: the PCM output of a run, or the summary of
// --info. Called once per record and per frame: nothing here may allocate.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Before the first record: the audio's rate, channels and samples per channel of a frame.
  virtual void start(int rate, int channels, int frame_size) {
    (void)rate, (void)channels, (void)frame_size;
  }
  // A record was read.
  virtual void record_read() {}
  // One decoded frame of `count` samples, all channels together.
  virtual void frame(const std::int16_t* samples, int count) = 0;
  // The codec found a record damaged (`error`: it said so; else the record overran). False:
  // the loop reports it.
  virtual bool damaged(bool error) {
    (void)error;
    return false;
  }
  // True once the sink takes nothing more (a failed write): the loop stops.
  virtual bool failed() const { return false; }
  // After the last record: the bytes passed over to find records.
  virtual void finish(std::uint64_t skipped_bytes) { (void)skipped_bytes; }
};
