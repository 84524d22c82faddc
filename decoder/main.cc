// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl: the command line read, then --info, a batch, a listening page or one run.
#include "decoder/batch.h"
#include "decoder/decoder_cli.h"
#include "decoder/listening_page.h"
#include "decoder/stream_info.h"
#include "platform/output.h"
#include "platform/report.h"

// Parses the options once, then hands the operands to the first mode that applies: stream
// information, a batch, a listening page, or the decode of one input.
int main(int argc, char** argv) {
  DecoderSettings settings;
  const CommandLine cl = parse_decoder_options(argc, argv, settings);
  if (!cl.go_on()) return exit_status_after(cl);
  const int first = cl.first_operand;
  if (settings.info) return run_stream_info(settings, argc - first, argv + first);
  // Called before the batch, the page and the single decode, so it covers all three; --info has
  // already returned.
  fail_writes_past_the_size_limit();
  // Tested before `index`: when both are set the batch runs, with the whole of `settings`.
  if (settings.output_dir != nullptr)
    return run_decoder_batch(settings, argc - first, argv + first);
  if (settings.index != nullptr) {
    StreamReporter reporter;
    return make_listening_page(settings.index, settings.quiet, reporter);
  }
  const char* in_path = argv[first];
  const char* out_path = first + 1 < argc ? argv[first + 1] : "";
  return run_decoder(settings, in_path, plan_decoder_output(settings, out_path, in_path));
}
