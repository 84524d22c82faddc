// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/decoder_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/codec_facts.h"
#include "platform/report.h"

namespace {

const char* const USAGE =
    R"(
NOTICE: This is a modified version of voxunpack which doesn't use the ogg container format,
but a more simple format used by the Telvora Harborlink TAM.
It's still incomplete and might not work for files created by the Harborlink.

Usage: voxunpack-hl [options] input_file.spx [output_file]

Decodes a Speex file and produce a WAV file or raw file

input_file can be:
  filename.spx         regular Speex file
  -                    stdin

output_file can be:
  filename.wav         Wav file
  filename.*           Raw PCM file (any extension other that .wav)
  -                    stdout
  (nothing)            Will be played to soundcard

Options:
 --enh                 Enable perceptual enhancement (default)
 --no-enh              Disable perceptual enhancement
 --force-nb            Force decoding in narrowband
 --force-wb            Force decoding in wideband
 --force-uwb           Force decoding in ultra-wideband
 --mono                Force decoding in mono
 --stereo              Force decoding in stereo
 --rate n              Force decoding at sampling rate n Hz
 --packet-loss n       Simulate n % random packet loss
 --wav                 With output_file -, write a WAV header before the samples
 --info                Print a summary of each input_file instead of decoding it
 --json                With --info, print each summary as one JSON object
 --output-dir dir      Decode every input_file into dir, as NAME.wav
 --skip-existing       With --output-dir, pass over inputs whose output exists
 --force               With --output-dir, replace outputs that exist
 --parents             With --output-dir, keep each input's folder path under dir
 -V                    Verbose mode (show bit-rate)
 -h, --help            This help
 -v, --version         Version information
 --pf                  Deprecated, use --enh instead
 --no-pf               Deprecated, use --no-enh instead

More information is available from the Speex site: http://www.speex.org

Please report bugs on the voxunpack-hl issue tracker.
)";

// What getopt_long returns for each option: the short option's letter where there is one.
enum OptionCode : int {
  OPT_HELP = 'h',
  OPT_VERSION = 'v',
  OPT_VERBOSE = 'V',
  OPT_QUIET = 256,
  OPT_VERSION_SHORT,
  OPT_ENH,
  OPT_NO_ENH,
  OPT_PF,
  OPT_NO_PF,
  OPT_FORCE_NB,
  OPT_FORCE_WB,
  OPT_FORCE_UWB,
  OPT_RATE,
  OPT_MONO,
  OPT_STEREO,
  OPT_PACKET_LOSS,
  OPT_WAV,
  OPT_INFO,
  OPT_JSON,
  OPT_OUTPUT_DIR,
  OPT_SKIP_EXISTING,
  OPT_FORCE,
  OPT_PARENTS,
};

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, OPT_HELP},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"version-short", no_argument, nullptr, OPT_VERSION_SHORT},
    {"enh", no_argument, nullptr, OPT_ENH},
    {"no-enh", no_argument, nullptr, OPT_NO_ENH},
    {"pf", no_argument, nullptr, OPT_PF},
    {"no-pf", no_argument, nullptr, OPT_NO_PF},
    {"force-nb", no_argument, nullptr, OPT_FORCE_NB},
    {"force-wb", no_argument, nullptr, OPT_FORCE_WB},
    {"force-uwb", no_argument, nullptr, OPT_FORCE_UWB},
    {"rate", required_argument, nullptr, OPT_RATE},
    {"mono", no_argument, nullptr, OPT_MONO},
    {"stereo", no_argument, nullptr, OPT_STEREO},
    {"packet-loss", required_argument, nullptr, OPT_PACKET_LOSS},
    {"wav", no_argument, nullptr, OPT_WAV},
    {"info", no_argument, nullptr, OPT_INFO},
    {"json", no_argument, nullptr, OPT_JSON},
    {"output-dir", required_argument, nullptr, OPT_OUTPUT_DIR},
    {"skip-existing", no_argument, nullptr, OPT_SKIP_EXISTING},
    {"force", no_argument, nullptr, OPT_FORCE},
    {"parents", no_argument, nullptr, OPT_PARENTS},
    {nullptr, 0, nullptr, 0},
};

// Applies one option.
Step apply_option(int code, const char* arg, DecoderSettings& s) {
  switch (code) {
    case OPT_HELP:
      print_decoder_usage();
      return Step::stop_ok;
    case OPT_QUIET:
      s.quiet = true;
      break;
    case OPT_VERSION:
      print_decoder_version();
      return Step::stop_ok;
    case OPT_VERSION_SHORT:
      print_decoder_version_short();
      return Step::stop_ok;
    case OPT_VERBOSE:
      s.verbose = true;
      break;
    case OPT_ENH:
      s.enhancement = 1;
      break;
    case OPT_NO_ENH:
      s.enhancement = 0;
      break;
    case OPT_PF:
      report_text("--pf is deprecated, use --enh instead\n");
      s.enhancement = 1;
      break;
    case OPT_NO_PF:
      report_text("--no-pf is deprecated, use --no-enh instead\n");
      s.enhancement = 0;
      break;
    case OPT_FORCE_NB:
      s.forced_mode = 0;
      break;
    case OPT_FORCE_WB:
      s.forced_mode = 1;
      break;
    case OPT_FORCE_UWB:
      s.forced_mode = 2;
      break;
    case OPT_RATE:
      s.rate = to_int(arg);
      break;
    case OPT_MONO:
      s.channels = 1;
      break;
    case OPT_STEREO:
      s.channels = 2;
      break;
    case OPT_PACKET_LOSS:
      s.packet_loss = static_cast<float>(std::atof(arg));
      break;
    case OPT_WAV:
      s.wav = true;
      break;
    case OPT_INFO:
      s.info = true;
      break;
    case OPT_JSON:
      s.json = true;
      break;
    case OPT_OUTPUT_DIR:
      s.output_dir = arg;
      break;
    case OPT_SKIP_EXISTING:
      s.skip_existing = true;
      break;
    case OPT_FORCE:
      s.force = true;
      break;
    case OPT_PARENTS:
      s.parents = true;
      break;
    default:  // '?': getopt_long has said what is wrong
      print_decoder_usage();
      return Step::stop_failed;
  }
  return Step::go_on;
}

}  // namespace

const option* decoder_option_table() { return LONG_OPTIONS; }

void print_decoder_usage() { std::fputs(USAGE, stdout); }

void print_decoder_version() {
  std::printf(
      "voxunpack-hl (Speex decoder for Telvora Harborlink TAM) version %s (compiled Jan 12 "
      "2008)\n",
      speex_version());
  print_copyright();
}

void print_decoder_version_short() {
  std::printf("voxunpack-hl version %s\n", speex_version());
  print_copyright();
}

CommandLine parse_decoder_options(int argc, char** argv, DecoderSettings& settings) {
  for (;;) {
    const int c = getopt_long(argc, argv, "hvV", LONG_OPTIONS, nullptr);
    if (c == -1) break;
    const Step step = apply_option(c, optarg, settings);
    if (step != Step::go_on) return stop_at(step);
  }
  const int positional = argc - optind;
  // With --info or --output-dir every operand is an input.
  const bool many = settings.info || settings.output_dir != nullptr;
  if (positional < 1 || (positional > 2 && !many)) {
    report_operand_count(positional, 2, argv + optind);
    print_decoder_usage();
    return stop_at(Step::stop_failed);
  }
  const char* misuse = nullptr;
  if (settings.json && !settings.info) misuse = "Error: --json works only with --info\n";
  if (settings.skip_existing && settings.output_dir == nullptr) {
    misuse = "Error: --skip-existing works only with --output-dir\n";
  }
  if (settings.force && settings.output_dir == nullptr) {
    misuse = "Error: --force works only with --output-dir\n";
  }
  if (settings.parents && settings.output_dir == nullptr) {
    misuse = "Error: --parents works only with --output-dir\n";
  }
  if (settings.info && settings.output_dir != nullptr) {
    misuse = "Error: --info writes no audio: it cannot be combined with --output-dir\n";
  }
  if (misuse != nullptr) {
    report_text(misuse);
    return stop_at(Step::stop_failed);
  }
  return {optind, 0};
}
