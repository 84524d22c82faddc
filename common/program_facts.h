// SPDX-License-Identifier: BSD-3-Clause
// What both programs share besides the stream format: facts of the codec they are built with,
// the copyright line, how numbers on the command line are read, and the command-line contract.
#pragma once

// The largest frame either program hands around, in samples (all channels together).
constexpr int MAX_FRAME_SAMPLES = 2000;

// The rate each codec mode works at, by mode id (narrowband, wideband, ultra-wideband).
constexpr int MODE_RATE[] = {8000, 16000, 32000};

// The codec library's own version string.
const char* speex_version();

// The copyright line of both programs' version texts, on stdout.
void print_copyright();

// atoi as glibc defines it, without atoi's undefined behaviour out of int's range.
int to_int(const char* text);

// What one option does to the run: nothing more (go on), or end it now with status 0 or 1.
enum class Step { go_on, stop_ok, stop_failed };

// What a command-line parser decided: go on with the operands from `first_operand`, or end the
// program now with `exit_status` (help, version, an error), all it had to say printed.
struct CommandLine {
  int first_operand = -1;  // -1: stop
  int exit_status = 0;
  bool go_on() const { return first_operand >= 0; }
};

// Ends a parse at `step` when it is not go_on.
inline CommandLine stop_at(Step step) { return {-1, step == Step::stop_ok ? 0 : 1}; }
