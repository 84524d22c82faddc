// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/decoder_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/program_facts.h"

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
 -V                    Verbose mode (show bit-rate)
 -h, --help            This help
 -v, --version         Version information
 --pf                  Deprecated, use --enh instead
 --no-pf               Deprecated, use --no-enh instead

More information is available from the Speex site: http://www.speex.org

Please report bugs on the voxunpack-hl issue tracker.
)";

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 0},
    {"quiet", no_argument, nullptr, 0},
    {"version", no_argument, nullptr, 0},
    {"version-short", no_argument, nullptr, 0},
    {"enh", no_argument, nullptr, 0},
    {"no-enh", no_argument, nullptr, 0},
    {"pf", no_argument, nullptr, 0},
    {"no-pf", no_argument, nullptr, 0},
    {"force-nb", no_argument, nullptr, 0},
    {"force-wb", no_argument, nullptr, 0},
    {"force-uwb", no_argument, nullptr, 0},
    {"rate", required_argument, nullptr, 0},
    {"mono", no_argument, nullptr, 0},
    {"stereo", no_argument, nullptr, 0},
    {"packet-loss", required_argument, nullptr, 0},
    {"wav", no_argument, nullptr, 0},
    {"info", no_argument, nullptr, 0},
    {"json", no_argument, nullptr, 0},
    {"output-dir", required_argument, nullptr, 0},
    {"skip-existing", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Applies one long option.
Step apply_long_option(const char* name, const char* arg, DecoderSettings& s) {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("help")) {
    print_decoder_usage();
    return Step::stop_ok;
  } else if (is("quiet")) {
    s.quiet = true;
  } else if (is("version")) {
    print_decoder_version();
    return Step::stop_ok;
  } else if (is("version-short")) {
    print_decoder_version_short();
    return Step::stop_ok;
  } else if (is("enh")) {
    s.enhancement = 1;
  } else if (is("no-enh")) {
    s.enhancement = 0;
  } else if (is("pf")) {
    std::fputs("--pf is deprecated, use --enh instead\n", stderr);
    s.enhancement = 1;
  } else if (is("no-pf")) {
    std::fputs("--no-pf is deprecated, use --no-enh instead\n", stderr);
    s.enhancement = 0;
  } else if (is("force-nb")) {
    s.forced_mode = 0;
  } else if (is("force-wb")) {
    s.forced_mode = 1;
  } else if (is("force-uwb")) {
    s.forced_mode = 2;
  } else if (is("rate")) {
    s.rate = to_int(arg);
  } else if (is("mono")) {
    s.channels = 1;
  } else if (is("stereo")) {
    s.channels = 2;
  } else if (is("packet-loss")) {
    s.packet_loss = static_cast<float>(std::atof(arg));
  } else if (is("wav")) {
    s.wav = true;
  } else if (is("info")) {
    s.info = true;
  } else if (is("json")) {
    s.json = true;
  } else if (is("output-dir")) {
    s.output_dir = arg;
  } else if (is("skip-existing")) {
    s.skip_existing = true;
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
    int index = 0;
    const int c = getopt_long(argc, argv, "hvV", LONG_OPTIONS, &index);
    if (c == -1) break;
    Step step = Step::go_on;
    switch (c) {
      case 0:
        step = apply_long_option(LONG_OPTIONS[index].name, optarg, settings);
        break;
      case 'h':
        step = apply_long_option("help", nullptr, settings);
        break;
      case 'v':
        step = apply_long_option("version", nullptr, settings);
        break;
      case 'V':
        settings.verbose = true;
        break;
      case '?':
        print_decoder_usage();
        step = Step::stop_failed;
        break;
      default:
        break;
    }
    if (step != Step::go_on) return stop_at(step);
  }
  const int positional = argc - optind;
  // With --info or --output-dir every operand is an input.
  const bool many = settings.info || settings.output_dir != nullptr;
  if (positional < 1 || (positional > 2 && !many)) {
    print_decoder_usage();
    return stop_at(Step::stop_failed);
  }
  const char* misuse = nullptr;
  if (settings.json && !settings.info) misuse = "Error: --json works only with --info\n";
  if (settings.skip_existing && settings.output_dir == nullptr) {
    misuse = "Error: --skip-existing works only with --output-dir\n";
  }
  if (settings.info && settings.output_dir != nullptr) {
    misuse = "Error: --info writes no audio: it cannot be combined with --output-dir\n";
  }
  if (misuse != nullptr) {
    std::fputs(misuse, stderr);
    return stop_at(Step::stop_failed);
  }
  return {optind, 0};
}
