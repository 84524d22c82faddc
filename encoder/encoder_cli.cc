// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/encoder_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/program_facts.h"

namespace {

const char* const USAGE =
    R"(
NOTICE: This is a modified version of voxpack which doesn't use the ogg container format,
but a more simple format used by the Telvora Harborlink TAM.
If you call this program with the wrong parameters, you might get unusable result files.

Usage: voxpack-hl [options] input_file output_file

Encodes input_file using Speex. It can read the WAV or raw files.

input_file can be:
  filename.wav      wav file
  filename.*        Raw PCM file (any extension other than .wav)
  -                 stdin

output_file can be:
  filename.spx      Speex file
  -                 stdout

Options:
 --tam              Make the stream the answering machine plays, from any input
 -n, --narrowband   Narrowband (8 kHz) input file
 -w, --wideband     Wideband (16 kHz) input file
 -u, --ultra-wideband "Ultra-wideband" (32 kHz) input file
 --quality n        Encoding quality (0-10), default 8
 --bitrate n        Encoding bit-rate (use bit-rate n or lower)
 --vbr              Enable variable bit-rate (VBR)
 --vbr-max-bitrate  Set max VBR bit-rate allowed
 --abr rate         Enable average bit-rate (ABR) at rate bps
 --vad              Enable voice activity detection (VAD)
 --dtx              Enable file-based discontinuous transmission (DTX)
 --comp n           Set encoding complexity (0-10), default 3
 --nframes n        Number of frames per Ogg packet (1-10), default 1
 --denoise          Denoise the input before encoding
 --agc              Apply adaptive gain control (AGC) before encoding
 --skeleton         Outputs ogg skeleton metadata (may cause incompatibilities)
 --comment          Add the given string as an extra comment. This may be
                     used multiple times
 --author           Author of this track
 --title            Title for this track
 -h, --help         This help
 -v, --version      Version information
 -V                 Verbose mode (show bit-rate)
Raw input options:
 --rate n           Sampling rate for raw input
 --stereo           Consider raw input as stereo
 --le               Raw input is little-endian
 --be               Raw input is big-endian
 --8bit             Raw input is 8-bit unsigned
 --16bit            Raw input is 16-bit signed
Default raw PCM input is 16-bit, little-endian, mono

More information is available from the Speex site: http://www.speex.org

Please report problems with this program on the voxpack-hl issue tracker.
)";

const option LONG_OPTIONS[] = {
    {"wideband", no_argument, nullptr, 0},
    {"ultra-wideband", no_argument, nullptr, 0},
    {"narrowband", no_argument, nullptr, 0},
    {"vbr", no_argument, nullptr, 0},
    {"vbr-max-bitrate", required_argument, nullptr, 0},
    {"abr", required_argument, nullptr, 0},
    {"vad", no_argument, nullptr, 0},
    {"dtx", no_argument, nullptr, 0},
    {"quality", required_argument, nullptr, 0},
    {"bitrate", required_argument, nullptr, 0},
    {"nframes", required_argument, nullptr, 0},
    {"comp", required_argument, nullptr, 0},
    {"denoise", no_argument, nullptr, 0},
    {"agc", no_argument, nullptr, 0},
    {"skeleton", no_argument, nullptr, 0},
    {"help", no_argument, nullptr, 0},
    {"quiet", no_argument, nullptr, 0},
    {"le", no_argument, nullptr, 0},
    {"be", no_argument, nullptr, 0},
    {"8bit", no_argument, nullptr, 0},
    {"16bit", no_argument, nullptr, 0},
    {"stereo", no_argument, nullptr, 0},
    {"rate", required_argument, nullptr, 0},
    {"version", no_argument, nullptr, 0},
    {"version-short", no_argument, nullptr, 0},
    {"comment", required_argument, nullptr, 0},
    {"author", required_argument, nullptr, 0},
    {"title", required_argument, nullptr, 0},
    {"tam", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Applies one long option.
Step apply_long_option(const char* name, const char* arg, EncoderSettings& s) {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("wideband")) {
    s.forced_mode = 1;
  } else if (is("ultra-wideband")) {
    s.forced_mode = 2;
  } else if (is("narrowband")) {
    s.forced_mode = 0;
  } else if (is("vbr")) {
    s.vbr = true;
  } else if (is("vbr-max-bitrate")) {
    s.vbr_max_bitrate = to_int(arg);
    if (s.vbr_max_bitrate <= 0) {
      std::fprintf(stderr, "Invalid VBR max bit-rate value: %d\n", s.vbr_max_bitrate);
      return Step::stop_failed;
    }
  } else if (is("abr")) {
    s.abr = to_int(arg);
    if (s.abr == 0) {
      std::fprintf(stderr, "Invalid ABR value: %d\n", s.abr);
      return Step::stop_failed;
    }
  } else if (is("vad")) {
    s.vad = true;
  } else if (is("dtx")) {
    s.dtx = true;
  } else if (is("quality")) {
    s.quality = to_int(arg);
    s.quality_float = static_cast<float>(std::atof(arg));
  } else if (is("bitrate")) {
    s.bitrate = to_int(arg);
  } else if (is("nframes")) {
    s.nframes = to_int(arg);
    if (s.nframes < 1) s.nframes = 1;
    if (s.nframes > 10) s.nframes = 10;
  } else if (is("comp")) {
    s.complexity = to_int(arg);
  } else if (is("denoise")) {
    s.denoise = true;
  } else if (is("agc")) {
    s.agc = true;
  } else if (is("skeleton")) {
    s.skeleton = true;
  } else if (is("help")) {
    print_encoder_usage();
    return Step::stop_ok;
  } else if (is("quiet")) {
    s.quiet = true;
  } else if (is("le")) {
    s.raw_format.little_endian = true;
  } else if (is("be")) {
    s.raw_format.little_endian = false;
  } else if (is("8bit")) {
    s.raw_format.bits = 8;
  } else if (is("16bit")) {
    s.raw_format.bits = 16;
  } else if (is("stereo")) {
    s.raw_format.channels = 2;
  } else if (is("rate")) {
    s.raw_format.rate = to_int(arg);
  } else if (is("version")) {
    print_encoder_version();
    return Step::stop_ok;
  } else if (is("version-short")) {
    print_encoder_version_short();
    return Step::stop_ok;
  } else if (is("tam")) {
    s.tam = true;
  } else if (is("comment")) {
    if (std::strchr(arg, '=') == nullptr) {
      std::fprintf(stderr, "Invalid comment: %s\n", arg);
      std::fputs("Comments must be of the form name=value\n", stderr);
      return Step::stop_failed;
    }
  }
  // --author and --title are accepted and ignored: the stream has no place for them.
  return Step::go_on;
}

// The options that change the records, which the answering machine would then not play: --tam
// refuses them. --nframes counts only when it asks for more than one frame per record.
bool changes_the_records(const char* name, const char* arg) {
  static const char* const names[] = {"narrowband", "wideband", "ultra-wideband",  "quality",
                                      "bitrate",    "vbr",      "vbr-max-bitrate", "abr",
                                      "vad",        "dtx"};
  for (const char* n : names) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return std::strcmp(name, "nframes") == 0 && to_int(arg) > 1;
}

}  // namespace

const option* encoder_option_table() { return LONG_OPTIONS; }

void print_encoder_usage() { std::fputs(USAGE, stdout); }

void print_encoder_version() {
  std::printf(
      "voxpack-hl (Speex encoder for Telvora Harborlink TAM) version %s (compiled Jan 12 "
      "2008)\n",
      speex_version());
  print_copyright();
}

void print_encoder_version_short() {
  std::printf("voxpack-hl version %s\n", speex_version());
  print_copyright();
}

CommandLine parse_encoder_options(int argc, char** argv, EncoderSettings& settings) {
  char record_option[32] = "";  // the first option given that changes the records
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc, argv, "nwuhvV", LONG_OPTIONS, &index);
    if (c == -1) break;
    if (record_option[0] == '\0') {
      if (c == 0 && changes_the_records(LONG_OPTIONS[index].name, optarg)) {
        std::snprintf(record_option, sizeof record_option, "--%s", LONG_OPTIONS[index].name);
      } else if (c == 'n' || c == 'w' || c == 'u') {
        std::snprintf(record_option, sizeof record_option, "-%c", c);
      }
    }
    Step step = Step::go_on;
    switch (c) {
      case 0:
        step = apply_long_option(LONG_OPTIONS[index].name, optarg, settings);
        break;
      case 'n':
        settings.forced_mode = 0;
        break;
      case 'w':
        settings.forced_mode = 1;
        break;
      case 'u':
        settings.forced_mode = 2;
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
        print_encoder_usage();
        step = Step::stop_failed;
        break;
      default:
        break;
    }
    if (step != Step::go_on) return stop_at(step);
  }
  if (argc - optind != 2) {
    print_encoder_usage();
    return stop_at(Step::stop_failed);
  }
  if (settings.tam && record_option[0] != '\0') {
    std::fprintf(stderr,
                 "Error: --tam cannot be combined with %s: the answering machine plays only its "
                 "own records\n",
                 record_option);
    return stop_at(Step::stop_failed);
  }
  return {optind, 0};
}
