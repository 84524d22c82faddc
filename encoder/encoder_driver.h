// SPDX-License-Identifier: BSD-3-Clause
// The encoder driver: one run of voxpack-hl from an input path to an output path.
#pragma once

#include <cstdio>
#include <tuple>

#include "common/engine_result.h"
#include "encoder/pcm_input.h"
#include "platform/output.h"

// Every option value of voxpack-hl, at its default until the command line changes it.
struct EncoderSettings {
  int forced_mode = -1;         // -1 none, 0 narrowband, 1 wideband, 2 ultra-wideband
  int quality = -1;             // negative: no quality request
  float quality_float = -1.0f;  // the same text read as a float: the VBR quality
  int bitrate = 0;              // 0: not set
  bool vbr = false;
  int vbr_max_bitrate = 0;  // 0: not set
  int abr = 0;              // 0: ABR off
  bool vad = false;
  bool dtx = false;
  int complexity = 3;
  int nframes = 1;  // codec frames per record, 1 to 10
  bool denoise = false;
  bool agc = false;
  bool skeleton = false;
  bool quiet = false;
  bool verbose = false;
  bool tam = false;               // make the stream the answering machine plays from any input
  bool level = false;             // with tam: set the active speech level to level_db
  double level_db = 0;            // -40 to -6 dB, relative to a full-scale square wave
  bool trim = false;              // with tam: cut the silence before and after the speech
  bool limit = false;             // with level: limit the peaks instead of holding the level
  PcmFormat raw_format;           // how raw (non-WAV) input is laid out
  bool raw_format_given = false;  // a raw format option was given: with tam, raw input is meant
  bool progress =
      false;  // not an option: show a long run's progress (standard error is a terminal)

  // Every field above, for comparing two settings: a new field is added here too.
  auto fields() const {
    return std::tie(forced_mode, quality, quality_float, bitrate, vbr, vbr_max_bitrate, abr, vad,
                    dtx, complexity, nframes, denoise, agc, skeleton, quiet, verbose, tam, level,
                    level_db, trim, limit, raw_format.rate, raw_format.channels, raw_format.bits,
                    raw_format.little_endian, raw_format_given, progress);
  }
};

// Encodes `input` (already open; `input_name` names it in messages, "-" standard input) into
// a voice record stream on `output`, from the probe to the commit: refuses what cannot be
// encoded, announces the encoding, opens the output, encodes every frame, and commits the
// output, or abandons it when anything failed. After a run that succeeded, warns when the
// stream will not play on the answering machine. Everything it has to say goes to `reporter`,
// as it happens; the result says how the run ended. With `name_refused` (the command line
// refuses the output's name), the run stops where it would open the output, and its result
// says it was refused.
EngineResult encode_stream(const EncoderSettings& settings, std::FILE* input,
                           const char* input_name, Output& output, Reporter& reporter,
                           bool name_refused = false);
