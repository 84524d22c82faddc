// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --output-dir: many messages decoded in one process, each into a WAV file of its
// own name in one folder, each exactly as a run of its own would decode it.
#pragma once

#include <cstddef>

#include "decoder/decoder_driver.h"

// The output path of `input` in `dir` into `path` (`size` bytes): its file name with a final
// ".spx" (any case) replaced by ".wav", and ".wav" appended to any other name. Returns false
// when the path does not fit.
bool batch_output_path(const char* dir, const char* input, char* path, std::size_t size);

// Decodes each of the `count` inputs named in `paths` into settings.output_dir. Refuses, before
// anything is written, standard input as an input and two inputs with the same output. An input
// that fails is reported and its output removed; the others go on. Returns the exit status: 1
// when anything failed.
int run_decoder_batch(const DecoderSettings& settings, int count, char** paths);
