// SPDX-License-Identifier: BSD-3-Clause
// The decoder driver: one run of voxunpack-hl from a voice record stream to PCM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "common/engine_result.h"
#include "decoder/frame_sink.h"
#include "decoder/output_naming.h"

class PcmOutput;

// The most messages a batch converts at a time.
constexpr int MAX_JOBS = 1024;
// How often a run over many messages (a batch, --info) says a repeated notice about one message.
constexpr int ARCHIVE_REPEAT_LIMIT = 10;

// Every option value of voxunpack-hl, at its default until the command line changes it.
struct DecoderSettings {
  int enhancement = 1;        // perceptual enhancement, 1 on or 0 off
  int forced_mode = -1;       // -1 none (narrowband), 0 narrowband, 1 wideband, 2 ultra-wideband
  int channels = -1;          // -1 not forced, 1 mono, 2 stereo
  int rate = 0;               // --rate: accepted, and changes nothing (each mode has its rate)
  float packet_loss = -1.0f;  // percentage of records to drop; 0 or less: none
  int frames_per_record = 2;  // codec frames decoded at most from one record
  bool quiet = false;
  bool verbose = false;
  bool info = false;                  // summarise each input instead of writing its audio
  bool json = false;                  // the summary as JSON lines
  bool wav = false;                   // a WAV header on standard output too
  const char* output_dir = nullptr;   // decode every operand into this folder
  bool skip_existing = false;         // with output_dir: pass over inputs whose output is whole
  bool force = false;                 // with output_dir: replace outputs that exist
  bool parents = false;               // with output_dir: keep each input's folder path under it
  Container format = Container::wav;  // with output_dir: the container of every output
  bool format_given = false;          // --format was given
  bool keep_time = false;             // each output takes its message's modification time
  double min_speech = -1;             // with output_dir: skip messages with less speech (s)
  bool skip_other = false;            // with output_dir: skip inputs that are no stream
  bool dry_run = false;               // with output_dir: say what would be done, do nothing
  bool recursive = false;             // with output_dir: a folder among the inputs is its files
  const char* files_from = nullptr;   // with output_dir: the inputs listed in this file ("-")
  bool null_separated = false;        // the list's names end in NUL, not in a newline
  int jobs = 0;                       // with output_dir: messages at a time; 0: the default
  int shard = 0;                      // with output_dir: convert only shard `shard` of `shards`
  int shards = 0;                     // 0: every message
  const char* index = nullptr;        // the folder whose listening page to make (--index)
  bool progress =
      false;  // not an option: show a long run's progress (standard error is a terminal)

  // Every field above, for comparing two settings: a new field is added here too.
  auto fields() const {
    return std::tie(enhancement, forced_mode, channels, rate, packet_loss, frames_per_record, quiet,
                    verbose, info, json, wav, output_dir, skip_existing, force, parents, format,
                    format_given, keep_time, min_speech, skip_other, dry_run, recursive, files_from,
                    null_separated, jobs, shard, shards, index, progress);
  }
};

// Decodes `input` (already open; `input_name` names it in messages, "-" standard input) into
// `output`, from the look at its first bytes to the commit: refuses what is no voice record
// stream, sets up the decoder and announces the decoding, opens the output, decodes every
// record, and commits the output, or abandons it when anything failed. Everything it has to
// say goes to `reporter`, as it happens; the result says how the run ended (an output name
// that the plan refuses stops it where the output would be opened, unsaid: result.refused).
// Every frame also goes to `watcher`, unless null (what the batch keeps for the listening
// page).
EngineResult decode_stream(const DecoderSettings& settings, std::FILE* input,
                           const char* input_name, PcmOutput& output, Reporter& reporter,
                           FrameSink* watcher = nullptr);

// The same into `sink` instead of an output, with the run quiet and no bit-rate display: what
// --info decodes.
EngineResult scan_stream(const DecoderSettings& settings, std::FILE* input, const char* input_name,
                         FrameSink& sink, Reporter& reporter);
