// SPDX-License-Identifier: BSD-3-Clause
#include <cstdio>

#include "encoder/encoder_cli.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  EncoderSettings settings;
  const CommandLine cl = parse_encoder_options(argc, argv, settings);
  if (!cl.go_on()) return std::fflush(stdout) == 0 ? cl.exit_status : 1;
  clean_up_output_on_signals();
  return run_encoder(settings, argv[cl.first_operand], argv[cl.first_operand + 1]);
}
