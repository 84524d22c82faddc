// SPDX-License-Identifier: BSD-3-Clause
// The pieces both command lines share: the copyright line, numbers, operand counts and the
// exit status of a parse that ends the program.
#include "common/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/exit_status.h"
#include "platform/report.h"

void print_copyright(const char* program) {
  std::printf("%s " VOX_VERSION ", Copyright (C) 2026 The voxpack-hl authors\n", program);
}

int to_int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

void report_operand_count(Reporter& reporter, int count, int expected, char** operands) {
  if (count == 0) {
    reporter.say(Said::error, "Error: missing input file\n");
    return;
  }
  if (count < expected) {
    reporter.say(Said::error, "Error: missing output file\n");
    return;
  }
  std::string extra;
  // With 2 expected, operands a b c d give " c d".
  for (int i = expected; i < count; ++i) extra += std::string(" ") + operands[i];
  reporter.error("Error: too many operands:%s\n", extra.c_str());
}

int exit_status_after(const CommandLine& command_line) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return command_line.exit_status;
  StreamReporter reporter;
  reporter.write_error("-", errno != 0 ? errno : EIO);
  return EXIT_FAILED;
}
