// SPDX-License-Identifier: BSD-3-Clause
// What a run of either program's engine did, for the command line, the batch and the JSON
// records to read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/report.h"

// What a run of an engine did, for its caller to read.
struct EngineResult {
  bool ok = false;
  std::int64_t records = 0;                           // records written (encoder) or read (decoder)
  double seconds = 0;                                 // of audio coded
  std::uint64_t skipped_bytes = 0;                    // decoder: bytes passed over to find records
  std::uint64_t damaged_records = 0;                  // decoder: records the codec found damaged
  double speech_seconds = -1;                         // decoder, when measured: seconds of speech
  std::vector<std::pair<std::string, double>> tones;  // and the tones heard, kind and seconds
  std::string keys;                                   // and the keys pressed
  const char* set_aside = nullptr;  // why the run wrote nothing, on purpose ("empty")
  bool refused = false;  // the command line refused the output's name: the run stopped where
                         // the output would be opened, saying nothing; its caller says why
  Failure failure;       // when the run failed: why
};
