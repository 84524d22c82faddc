// SPDX-License-Identifier: BSD-3-Clause
#include <cerrno>
#include <cstdio>

#include "encoder/encoder_cli.h"
#include "platform/output.h"
#include "platform/report.h"

int main(int argc, char** argv) {
  EncoderSettings settings;
  const CommandLine cl = parse_encoder_options(argc, argv, settings);
  if (!cl.go_on()) {
    // Help and version texts that cannot be written fail as any other output does.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return cl.exit_status;
    StreamReporter reporter;
    reporter.write_error("-", errno != 0 ? errno : EIO);
    return 1;
  }
  clean_up_output_on_signals();
  return run_encoder(settings, argv[cl.first_operand],
                     plan_encoder_output(argv[cl.first_operand + 1]));
}
