// SPDX-License-Identifier: BSD-3-Clause
// What both programs' command lines share: how a parse ends, how numbers are read and the
// copyright line of the version texts.
#pragma once

#include <cstddef>

#include "platform/report.h"

// The copyright line of both programs' version texts, on stdout: "PROGRAM X.Y.Z, Copyright ...",
// the program's own version beside the codec library's of the first line.
void print_copyright(const char* program);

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

// Says what is wrong with `count` operands where `expected` are wanted: "Error: missing input
// file", "Error: missing output file", or "Error: too many operands: " and the extra ones
// (`operands` holds all `count`). The help text follows it.
void report_operand_count(Reporter& reporter, int count, int expected, char** operands);

// The exit status of a command line that ends the program: its own, or 1 after saying that the
// help or version text it printed could not be written (a text that cannot be written fails as
// any other output does).
int exit_status_after(const CommandLine& command_line);

// Ends a parse at `step` when it is not go_on.
inline CommandLine stop_at(Step step) { return {-1, step == Step::stop_ok ? 0 : 1}; }

// An option that only sets one field of a program's settings to a fixed value: a switch
// (--quiet: true), or a choice among values (--mono: channels 1).
template <typename Settings, typename Field>
struct SetsField {
  int code;  // the option's code in the program's option table
  Field Settings::*field;
  Field value;
};

// Applies the row of `table` for the option `code` to `settings`. False when it has none.
template <typename Settings, typename Field, std::size_t N>
bool set_by_table(const SetsField<Settings, Field> (&table)[N], int code, Settings& settings) {
  for (const auto& row : table) {
    if (row.code != code) continue;
    settings.*row.field = row.value;
    return true;
  }
  return false;
}
