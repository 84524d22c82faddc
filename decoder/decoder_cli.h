// SPDX-License-Identifier: BSD-3-Clause
// The command line of voxunpack-hl: options, help and version texts, and the run of one
// message that it plans.
#pragma once

#include <getopt.h>

#include "common/command_line.h"
#include "decoder/decoder_driver.h"

// Applies the options of argv to `settings` in command-line order and checks that one or two
// positional arguments remain (with --info, one or more). Says where they begin, or that the
// program ends now (help, version, an invalid option, a wrong argument count) and with which
// status.
CommandLine parse_decoder_options(int argc, char** argv, DecoderSettings& settings);

// What `out_name` is to be for the decoder of `in_name`: played on the sound card when it is
// empty; on standard output ("-"), WAV with settings.wav, else raw PCM; a named file takes its
// container from its suffix in any case (.wav, .flac, .opus, .ogg or .oga for Ogg Vorbis,
// .mp3; anything else raw PCM), with the input's name and time as tags. Refused when it ends in
// the suffix of another audio format (is_audio_file_name) or of a voice record stream (.spx).
AudioPlan plan_decoder_output(const DecoderSettings& settings, const char* out_name,
                              const char* in_name);

// Decodes `in_path` ("-": standard input) into the output `plan` names, saying what happens on
// standard error (a refused name with a hint that names `in_path`). Returns the exit status.
int run_decoder(const DecoderSettings& settings, const char* in_path, const AudioPlan& plan);

// The help text, on stdout.
void print_decoder_usage();

// The version texts, on stdout.
void print_decoder_version();
void print_decoder_version_short();

// The long option table that getopt_long is given, ending in an all-zero entry.
const option* decoder_option_table();
