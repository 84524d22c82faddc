// SPDX-License-Identifier: BSD-3-Clause
// What the spawned-program tests share: record parsing and codec facts asked of the library.
#pragma once

#include <vector>

#include "test_support.h"

// What the encoder says at the end of a run whose stream the answering machine cannot play.
extern const char* const WONT_PLAY;

// The payload lengths of a stream read as back-to-back records (no resynchronisation).
// Fails the current test when the stream does not divide into whole records.
std::vector<int> record_lengths(const Bytes& stream);

// Frame size and lookahead of a default encoder in `mode_id`.
void encoder_delays(int mode_id, int& frame_size, int& lookahead);

// The raw samples of the bundled sample (its 44-byte header removed).
Bytes sample_pcm();

// What a --tam run says at its end, "Speech level: ..." with its figures, taken off `err`;
// fails the current test when `err` does not end with it.
std::string without_speech_level(const std::string& err);

// The samples decoded from `stream`; expects success.
Bytes decoded(const Bytes& stream);

// Encodes `input` (a file) with `args` into a stream and returns it; expects success.
Bytes encode_file(const std::string& input, std::vector<std::string> args = {});

// `seconds` of a 440 Hz and 1000 Hz tone at `rate`, as 16-bit samples; `right` scales the
// second channel of stereo (1: the same as the left, -1: its negative, 0: mono).
Bytes tones(int rate, double seconds, int right = 0);

// The lines of `text`, sorted (the lines of runs whose messages finish in any order), with
// every `from` in them made `to`.
std::vector<std::string> sorted_lines(const std::string& text, const std::string& from = "",
                                      const std::string& to = "");
