// SPDX-License-Identifier: BSD-3-Clause
// The command line of voxpack-hl: options, help and version texts, and the run that it plans.
#pragma once

#include <getopt.h>

#include "common/command_line.h"
#include "encoder/encoder_driver.h"

// Applies the options of argv to `settings` in command-line order and checks that exactly two
// positional arguments remain. Says where they begin, or that the program ends now (help,
// version, an invalid option or value, a wrong argument count) and with which status.
CommandLine parse_encoder_options(int argc, char** argv, EncoderSettings& settings);

// What the command line decided about the output: where the stream goes, and whether the name
// is refused (named for audio: the operands swapped, or a stream that players would take for
// audio).
struct StreamPlan {
  OutputPlan file;
  bool refused = false;
};

// What the output `out_path` ("-": standard output) is to be.
StreamPlan plan_encoder_output(const char* out_path);

// Encodes `in_path` ("-": standard input) into the output `plan` names, saying what happens on
// standard error (a refused name with what to name it). Returns the exit status.
int run_encoder(const EncoderSettings& settings, const char* in_path, const StreamPlan& plan);

// The help text, on stdout.
void print_encoder_usage();

// The version texts, on stdout.
void print_encoder_version();
void print_encoder_version_short();

// The long option table that getopt_long is given, ending in an all-zero entry.
const option* encoder_option_table();
