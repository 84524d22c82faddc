// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --info: a summary of each input, decoded as a normal run decodes it, on
// standard output instead of its audio.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/json_text.h"
#include "decoder/decoder_driver.h"
#include "decoder/speech_summary.h"
#include "decoder/tone_detector.h"

// Prints the summary of `summary`, the stream read from `name` and decoded at `rate` Hz, as one
// line of text or (with `json`) one JSON object, with the message's modification time
// (`modified`, null for none: standard input) and the tones and keys heard (`tones`, or null).
void print_stream_summary(std::FILE* out, const char* name, const StreamSummary& summary, int rate,
                          int frame_size, bool json, const struct timespec* modified = nullptr,
                          const ToneDetector* tones = nullptr);

// The "tones" and "dtmf" members of a JSON line: the tones heard (kind and seconds) and the
// keys pressed, in order.
void print_tones_json(std::FILE* out, const std::vector<std::pair<std::string, double>>& tones,
                      const std::string& keys);

// Summarises each of the `count` inputs named in `paths` ("-": standard input) in order. An
// input that cannot be read or is refused is reported on stderr (with --json, also as a line
// {"file": ..., "error": ...} on standard output) and the others go on. Returns the exit
// status: 1 when any input failed or the summary could not be written.
int run_stream_info(const DecoderSettings& settings, int count, char** paths);
