// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --output-dir: many messages decoded in one process, each into a WAV file of its
// own name in one folder, each exactly as a run of its own would decode it.
#pragma once

#include "decoder/decoder_driver.h"

// Decodes each of the `count` inputs named in `paths` into settings.output_dir, as its file
// name with a final ".spx" (any case) replaced by ".wav" and ".wav" appended to any other name
// (with settings.parents, under the input's own folder path). Refuses standard input among the
// inputs before anything is written. A message fails, the others going on, when its output
// name is taken by an earlier input, or exists (unless settings.force or settings.skip_existing
// say otherwise), or is no regular file or link. Links at output names are replaced, never
// followed; an output is put at its name only when its message decoded. Returns the exit
// status: 1 when anything failed.
int run_decoder_batch(const DecoderSettings& settings, int count, char** paths);
