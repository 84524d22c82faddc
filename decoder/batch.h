// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --output-dir: many messages decoded in one run, each into a file of its
// own name in one folder, each exactly as a run of its own would decode it.
#pragma once

#include <string>
#include <vector>

#include "decoder/decoder_driver.h"
#include "platform/report.h"

// Where one message goes: its folders under the output folder (with --parents), its output's
// name there, and the path messages give it.
struct MessagePlan {
  std::vector<std::string> folders;
  std::string leaf;
  std::string path;   // under the output folder: what two inputs clash on
  std::string shown;  // as messages name it: quoted as --info quotes names
  std::string title;  // the message's name as its output has it ("box/mb1/rec.0.001")
};

// Works out where `input` goes under settings.output_dir: its file name with a final ".spx"
// (any case) replaced by the suffix of settings.format (".wav"), or that suffix appended, under its
// own folder path with settings.parents (without a leading "/" or "./"). False after saying why it
// cannot be placed (a ".." in its path with --parents, a name too long).
bool plan_message(const DecoderSettings& settings, const char* input, MessagePlan& to,
                  Reporter& reporter);

// Decodes each of the `count` inputs named in `paths` into settings.output_dir, named as
// plan_message names it, in the container of settings.format. Refuses standard input among the
// inputs before anything is written. A message fails, the others going on, when its output
// name is taken by an earlier input, or exists (unless settings.force or settings.skip_existing
// say otherwise), or is no regular file or link. Links at output names are replaced, never
// followed; an output is put at its name only when its message decoded. With settings.index,
// each message's figures are kept beside its output and the listening page is made at the end.
// Returns the exit status: EXIT_DONE, EXIT_FAILED when a failure cannot pass on a later try,
// EXIT_TRY_AGAIN when every one may.
int run_decoder_batch(const DecoderSettings& settings, int count, char** paths);
