// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --info: a summary of each input, decoded as a normal run decodes it, on
// standard output instead of its audio.
#pragma once

#include <cstdio>

#include "decoder/decoder_driver.h"

// Prints the summary of `summary`, the stream read from `name` and decoded at `rate` Hz, as one
// line of text or (with `json`) one JSON object.
void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json);

// Summarises each of the `count` inputs named in `paths` ("-": standard input) in order. An
// input that cannot be read or is refused is reported on stderr and the others go on. Returns
// the exit status: 1 when any input failed or the summary could not be written.
int run_stream_info(const DecoderSettings& settings, int count, char** paths);
