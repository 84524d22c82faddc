// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl: the command line read, then the one run it plans.
#include "encoder/encoder_cli.h"
#include "platform/output.h"
#include "platform/report.h"

int main(int argc, char** argv) {
  EncoderSettings settings;
  const CommandLine cl = parse_encoder_options(argc, argv, settings);
  if (!cl.go_on()) return exit_status_after(cl);
  fail_writes_past_the_size_limit();
  StreamPlan plan = plan_encoder_output(argv[cl.first_operand + 1]);
  plan.file.verbose = settings.verbose;
  return run_encoder(settings, argv[cl.first_operand], plan);
}
