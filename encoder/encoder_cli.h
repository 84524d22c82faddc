// SPDX-License-Identifier: BSD-3-Clause
// The command line of voxpack-hl: options, help and version texts.
#pragma once

#include <getopt.h>

#include "common/command_line.h"
#include "encoder/encoder_driver.h"

// Applies the options of argv to `settings` in command-line order and checks that exactly two
// positional arguments remain. Says where they begin, or that the program ends now (help,
// version, an invalid option or value, a wrong argument count) and with which status.
CommandLine parse_encoder_options(int argc, char** argv, EncoderSettings& settings);

// What the output `out_path` ("-": standard output) is to be: a voice record stream, refused
// when it is named for audio.
OutputPlan plan_encoder_output(const char* out_path);

// The help text, on stdout.
void print_encoder_usage();

// The version texts, on stdout.
void print_encoder_version();
void print_encoder_version_short();

// The long option table that getopt_long is given, ending in an all-zero entry.
const option* encoder_option_table();
