// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl's option table, its help and version texts, the checks of option values and of
// their combinations, the output's plan, and the run of one input.
#include "encoder/encoder_cli.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/codec_facts.h"
#include "common/exit_status.h"
#include "common/file_kinds.h"
#include "common/progress.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/report.h"

namespace {

// The raw string starts with a line break, so the help opens with an empty line. The same text
// follows an unknown option and a wrong operand count, not just -h.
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
 --level db         With --tam, set the speech level to db (-40 to -6, e.g. -22)
 --trim             With --tam, cut the silence before and after the speech
 --limit            With --level, limit the peaks that would hold the level back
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

// The long options, in the order of their table. Every entry has the value 0 and no flag, so
// that getopt_long takes an abbreviation of several entries with the same kind of argument for
// the first of them (--ver for --version, --s for --skeleton), as it always has; the parser tells
// them apart by the index getopt_long reports. Options added later go at the end, so that an
// abbreviation keeps meaning the option it meant before.
enum OptionCode : int {
  // Counting starts at 0 here, and each code up to OPT_LIMIT is the index of its row in
  // LONG_OPTIONS. A code and its row must move together: option_code hands the index on as the
  // code, without a lookup.
  OPT_WIDEBAND,
  OPT_ULTRA_WIDEBAND,
  OPT_NARROWBAND,
  OPT_VBR,
  OPT_VBR_MAX_BITRATE,
  OPT_ABR,
  OPT_VAD,
  OPT_DTX,
  OPT_QUALITY,
  OPT_BITRATE,
  OPT_NFRAMES,
  OPT_COMP,
  OPT_DENOISE,
  OPT_AGC,
  OPT_SKELETON,
  OPT_HELP,
  OPT_QUIET,
  OPT_LE,
  OPT_BE,
  OPT_8BIT,
  OPT_16BIT,
  OPT_STEREO,
  OPT_RATE,
  OPT_VERSION,
  OPT_VERSION_SHORT,
  OPT_COMMENT,
  OPT_AUTHOR,
  OPT_TITLE,
  OPT_TAM,
  OPT_LEVEL,
  OPT_TRIM,
  OPT_LIMIT,
  // One more than the last index, 32 with the options above. The codes from here on lie past the
  // table, so no index that getopt_long reports can be mistaken for them.
  OPTION_COUNT,
  OPT_VERBOSE = OPTION_COUNT,  // -V, which has no long form
  OPT_UNKNOWN,                 // '?': getopt_long has said what is wrong
  OPT_IGNORED,                 // anything else getopt_long may return
};

// The closing all-zero row is what stops getopt_long, which is given no length.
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
    {"level", required_argument, nullptr, 0},
    {"trim", no_argument, nullptr, 0},
    {"limit", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
// The + 1 is for the closing row. This compares the counts alone: two rows swapped still compile,
// and each option would then act as the other.
static_assert(sizeof LONG_OPTIONS / sizeof LONG_OPTIONS[0] == OPTION_COUNT + 1,
              "one table entry for each option code");

// The option that getopt_long's result `c` and `index` stand for.
int option_code(int c, int index) {
  // A long option gives 0, the value in its row, and only then is `index` read. Short letters are
  // mapped to the code of their long form, so the rest of the parser need not know which one was
  // typed.
  switch (c) {
    case 0:
      return index;
    case 'n':
      return OPT_NARROWBAND;
    case 'w':
      return OPT_WIDEBAND;
    case 'u':
      return OPT_ULTRA_WIDEBAND;
    case 'h':
      return OPT_HELP;
    case 'v':
      return OPT_VERSION;
    case 'V':
      return OPT_VERBOSE;
    case '?':
      return OPT_UNKNOWN;
    default:
      return OPT_IGNORED;
  }
}

// Applies one of the options that say how raw input is laid out. False for any other code.
bool apply_raw_format_option(int code, const char* arg, PcmFormat& format) {
  // The result matters as much as the field: true makes apply_option note that a raw format was
  // given, even where the option repeats a default, as --16bit does. Of contradicting options,
  // such as --le and --be, the last one wins.
  switch (code) {
    case OPT_LE:
      format.little_endian = true;
      return true;
    case OPT_BE:
      format.little_endian = false;
      return true;
    case OPT_8BIT:
      format.bits = 8;
      return true;
    case OPT_16BIT:
      format.bits = 16;
      return true;
    case OPT_STEREO:
      format.channels = 2;
      return true;
    case OPT_RATE:
      format.rate = to_int(arg);
      return true;
    default:
      return false;
  }
}

// --level DB: -40 to -6 dB.
Step apply_level(const char* arg, EncoderSettings& s, Reporter& reporter) {
  // `end` tells a number from other text: it stays at `arg` when nothing could be read, and stops
  // short of the terminator when something follows the number. So -22 is taken, while -22dB, an
  // empty argument and -41 are refused. A NaN fails both range comparisons and is refused too. The
  // fields are set before the check, which does no harm since a refusal ends the program.
  char* end = nullptr;
  s.level_db = std::strtod(arg, &end);
  s.level = true;
  if (end != arg && *end == '\0' && s.level_db >= -40 && s.level_db <= -6) return Step::go_on;
  reporter.error("Error: --level takes -40 to -6 (dB), not %s\n", arg);
  return Step::stop_failed;
}

// --comment takes only name=value, which the stream then has no place for.
Step check_comment(const char* arg, Reporter& reporter) {
  // Only the presence of = is checked, so an empty name or value passes; the text is then dropped.
  if (std::strchr(arg, '=') != nullptr) return Step::go_on;
  reporter.error("Invalid comment: %s\nComments must be of the form name=value\n", arg);
  return Step::stop_failed;
}

// The options that only set a field.
using E = EncoderSettings;
const SetsField<E, bool> SWITCHES[] = {
    {OPT_VBR, &E::vbr, true},     {OPT_VAD, &E::vad, true},
    {OPT_DTX, &E::dtx, true},     {OPT_DENOISE, &E::denoise, true},
    {OPT_AGC, &E::agc, true},     {OPT_SKELETON, &E::skeleton, true},
    {OPT_QUIET, &E::quiet, true}, {OPT_VERBOSE, &E::verbose, true},
    {OPT_TAM, &E::tam, true},     {OPT_TRIM, &E::trim, true},
    {OPT_LIMIT, &E::limit, true},
};
// The values are Speex mode ids: select_mode passes them to speex_lib_get_mode and indexes
// MODE_RATE with them. The last of these options on the command line wins; a negative forced_mode
// leaves the choice to the sampling rate.
const SetsField<E, int> CHOICES[] = {
    {OPT_NARROWBAND, &E::forced_mode, 0},
    {OPT_WIDEBAND, &E::forced_mode, 1},
    {OPT_ULTRA_WIDEBAND, &E::forced_mode, 2},
};

// Applies one option.
Step apply_option(int code, const char* arg, EncoderSettings& s, Reporter& reporter) {
  // A code found in either table is finished here and never reaches the switch, so an option that
  // needs a check must not be listed in the tables.
  if (set_by_table(SWITCHES, code, s) || set_by_table(CHOICES, code, s)) return Step::go_on;
  switch (code) {
    case OPT_VBR_MAX_BITRATE:
      s.vbr_max_bitrate = to_int(arg);
      if (s.vbr_max_bitrate <= 0) {
        reporter.error("Invalid VBR max bit-rate value: %d\n", s.vbr_max_bitrate);
        return Step::stop_failed;
      }
      break;
    case OPT_ABR:
      s.abr = to_int(arg);
      // configure_encoder reads an `abr` of 0 as no ABR at all, so a 0 let through would switch
      // nothing on without a word.
      if (s.abr == 0) {
        reporter.error("Invalid ABR value: %d\n", s.abr);
        return Step::stop_failed;
      }
      break;
    case OPT_QUALITY:
      // Both forms are kept because the codec takes a whole number at a constant quality and a
      // fraction with VBR: --vbr --quality 7.5 is encoded at 7.5. Which one counts is settled in
      // configure_encoder, since --vbr may still follow.
      s.quality = to_int(arg);
      s.quality_float = static_cast<float>(std::atof(arg));
      break;
    case OPT_BITRATE:
      s.bitrate = to_int(arg);
      break;
    case OPT_NFRAMES:
      // Out-of-range values are moved to the nearest limit without a message: 0 becomes 1 and 25
      // becomes 10. The lower limit is essential, as encode_frames takes the frame count modulo
      // this number.
      s.nframes = std::min(10, std::max(1, to_int(arg)));
      break;
    case OPT_COMP:
      s.complexity = to_int(arg);
      break;
    // Help and version end the parse on the spot, so options after them are not looked at and the
    // operands are not counted.
    case OPT_HELP:
      print_encoder_usage();
      return Step::stop_ok;
    case OPT_VERSION:
      print_encoder_version();
      return Step::stop_ok;
    case OPT_VERSION_SHORT:
      print_encoder_version_short();
      return Step::stop_ok;
    case OPT_LEVEL:
      return apply_level(arg, s, reporter);
    case OPT_COMMENT:
      return check_comment(arg, reporter);
    case OPT_AUTHOR:  // accepted and ignored: the stream has no place for them
    case OPT_TITLE:
      break;
    case OPT_UNKNOWN:
      print_encoder_usage();  // getopt_long has said what is wrong
      return Step::stop_failed;
    default:
      // The raw format options end up here, and so does OPT_IGNORED, which passes without effect.
      // With --tam, raw_format_given lets the engine take an input of no known kind as raw PCM.
      if (apply_raw_format_option(code, arg, s.raw_format)) s.raw_format_given = true;
      break;
  }
  return Step::go_on;
}

// The options that change the records, which the answering machine would then not play: --tam
// refuses them. --nframes counts only when it asks for more than one frame per record.
bool changes_the_records(int code, const char* arg) {
  // Being given is enough, whatever the value: --quality 8 counts although 8 is the default. `arg`
  // is null for options without an argument; --nframes, the one case that reads it, requires one.
  switch (code) {
    case OPT_NARROWBAND:
    case OPT_WIDEBAND:
    case OPT_ULTRA_WIDEBAND:
    case OPT_QUALITY:
    case OPT_BITRATE:
    case OPT_VBR:
    case OPT_VBR_MAX_BITRATE:
    case OPT_ABR:
    case OPT_VAD:
    case OPT_DTX:
      return true;
    case OPT_NFRAMES:
      return to_int(arg) > 1;
    default:
      return false;
  }
}

}  // namespace

const option* encoder_option_table() { return LONG_OPTIONS; }

// With fputs a percent sign in the text stays plain text, and no line break is added to the one
// the text ends with.
void print_encoder_usage() { std::fputs(USAGE, stdout); }

void print_encoder_version() {
  std::printf(
      "voxpack-hl (Speex encoder for Telvora Harborlink TAM) version %s (compiled Jan 12 "
      "2008)\n",
      speex_version());
  print_copyright("voxpack-hl");
}

void print_encoder_version_short() {
  std::printf("voxpack-hl version %s\n", speex_version());
  print_copyright("voxpack-hl");
}

// Each option is applied as it is met, and the first bad one ends the parse. Combinations are
// checked after the loop, so the order of the options does not matter to them. getopt_long keeps
// its place in the global `optind`, so a second parse in the same process would have to reset it.
CommandLine parse_encoder_options(int argc, char** argv, EncoderSettings& settings) {
  StreamReporter reporter;
  // Remembered instead of refused at once, because --tam may come later: --vbr --tam and --tam
  // --vbr must fail alike.
  char record_option[32] = "";  // the first option given that changes the records
  for (;;) {
    // getopt_long fills this in for long options only; after a short one it is still -1 and must
    // not index the table.
    int index = -1;
    const int c = getopt_long(argc, argv, "nwuhvV", LONG_OPTIONS, &index);
    if (c == -1) break;
    const int code = option_code(c, index);
    if (record_option[0] == '\0' && changes_the_records(code, optarg)) {
      // The name comes from the table, so an abbreviation is reported in full: --ultra appears as
      // --ultra-wideband. A short option is shown as its letter, such as -n.
      if (c == 0) {
        std::snprintf(record_option, sizeof record_option, "--%s", LONG_OPTIONS[index].name);
      } else {
        std::snprintf(record_option, sizeof record_option, "-%c", c);
      }
    }
    const Step step = apply_option(code, optarg, settings, reporter);
    if (step != Step::go_on) return stop_at(step);
  }
  if (argc - optind != 2) {
    report_operand_count(reporter, argc - optind, 2, argv + optind);
    print_encoder_usage();
    return stop_at(Step::stop_failed);
  }
  if (settings.level && !settings.tam) {
    reporter.say(Said::error, "Error: --level works only with --tam\n");
    return stop_at(Step::stop_failed);
  }
  if (settings.trim && !settings.tam) {
    reporter.say(Said::error, "Error: --trim works only with --tam\n");
    return stop_at(Step::stop_failed);
  }
  // --level without --tam has been refused above, so a --limit that passes here has both of the
  // others with it.
  if (settings.limit && !settings.level) {
    reporter.say(Said::error, "Error: --limit works only with --level\n");
    return stop_at(Step::stop_failed);
  }
  // The engine sets the level while it builds the greeting, and the preprocessor with the AGC runs
  // later, on each frame just before it is encoded. --agc with --tam alone is accepted.
  if (settings.level && settings.agc) {
    reporter.say(Said::error,
                 "Error: --agc changes the level after --level sets it: give one of them\n");
    return stop_at(Step::stop_failed);
  }
  if (settings.tam && record_option[0] != '\0') {
    reporter.error(
        "Error: --tam cannot be combined with %s: the answering machine plays only its own "
        "records\n",
        record_option);
    return stop_at(Step::stop_failed);
  }
  // The input is argv[optind] and the output is the argument after it.
  return {optind, 0};
}

StreamPlan plan_encoder_output(const char* out_path) {
  StreamPlan plan;
  plan.file.path = out_path;
  // The refusal is only noted here. encode_stream acts on it once the input has been opened and
  // recognised, so an unreadable input is reported first, and run_encoder prints the message.
  plan.refused = kind_by_suffix(out_path) == FileKind::wav || is_audio_file_name(out_path);
  return plan;
}

int run_encoder(const EncoderSettings& settings, const char* in_path, const StreamPlan& plan) {
  StreamReporter reporter;
  // Under -V the codec's notices go through the reporter, which starts them on a line of their
  // own after the bit-rate display.
  std::optional<LibraryNotices> notices;
  // `notices` is declared after `reporter` and therefore destroyed before it, so the codec's
  // notices are never routed to a reporter that is gone.
  if (settings.verbose) notices.emplace().route_to(&reporter);
  StreamHandle input = open_input(in_path, reporter);
  if (!input) return EXIT_FAILED;
  NamedOutput output(plan.file, reporter);
  // The settings are const, so the progress choice, which depends on both --quiet and --verbose,
  // goes into a copy for this run.
  EncoderSettings run = settings;
  run.progress = progress_wanted(settings.quiet, settings.verbose);
  const EngineResult result =
      encode_stream(run, input.get(), in_path, output, reporter, plan.refused);
  // The engine reports its other failures itself; a refused name it only flags, and the user
  // learns of it here.
  if (result.refused) {
    reporter.error(
        "Error: voxpack-hl writes a voice record stream, not audio: name the output NAME.spx, "
        "not %s (voxunpack-hl turns a stream into audio)\n",
        plan.file.path.c_str());
  }
  // `ok` is set at the very end of encode_stream, after the output was committed. A stream that
  // merely drew a warning, such as one the answering machine will not play, still counts as done.
  return result.ok ? EXIT_DONE : EXIT_FAILED;
}
