// The command line of voxpack-hl: options, help and version texts.
#pragma once

#include <getopt.h>

#include "encoder/encoder_driver.h"

// Applies the options of argv to `settings` in command-line order and checks that exactly two
// positional arguments remain. Returns the index of the first one, or -1 when the program is to
// end now (help, version, an invalid option or value, a wrong argument count) with the status
// stored in `exit_status`; what had to be said has been printed by then.
int parse_encoder_options(int argc, char** argv, EncoderSettings& settings, int& exit_status);

// The help text, on stdout.
void print_encoder_usage();

// The version texts, on stdout.
void print_encoder_version();
void print_encoder_version_short();

// The long option table that getopt_long is given, ending in an all-zero entry.
const option* encoder_option_table();
