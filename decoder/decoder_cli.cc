// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl's option table, its help and version texts, the checks of option values and of
// their combinations, the output's plan, and the run of one message.
#include "decoder/decoder_cli.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/codec_facts.h"
#include "common/exit_status.h"
#include "common/file_kinds.h"
#include "common/progress.h"
#include "decoder/output_naming.h"
#include "decoder/pcm_output.h"
#include "decoder/playback.h"
#include "decoder/stream_info.h"
#include "platform/input.h"
#include "platform/output.h"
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
  filename.flac        FLAC file (.opus: Ogg Opus, .ogg or .oga: Ogg Vorbis, .mp3: MP3)
  filename.*           Raw PCM file (any other extension; .m4a, .aac, .aiff and the like refused)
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
 --json                Print JSON lines: --info's summaries, --output-dir's records
 --output-dir dir      Decode every input_file into dir, as NAME.wav
 --skip-existing       With --output-dir, pass over inputs whose output exists
 --force               With --output-dir, replace outputs that exist
 --parents             With --output-dir, keep each input's folder path under dir
 --format kind         With --output-dir, write wav, flac, opus, ogg or mp3 files
 --keep-time           Give each output its message's modification time
 --min-speech s        With --output-dir, skip messages with less than s seconds of speech
 --skip-other          With --output-dir, skip inputs that are no voice record stream
 --dry-run             With --output-dir, say what would be done, and do nothing
 -r, --recursive       With --output-dir, decode every file below each folder among the inputs
 --files-from file     With --output-dir, read the inputs from file (- for stdin), one a line
 --null                With --files-from, the names end in NUL bytes, not in newlines
 --jobs n              With --output-dir, convert n messages at a time (-r, --files-from: all cores)
 --shard k/n           With --output-dir, convert only the messages of shard k of n (0 to n-1)
 --index dir           Write dir/index.html, a page to find and play the outputs below dir
 -V                    Verbose mode (show bit-rate)
 -h, --help            This help
 -v, --version         Version information
 --pf                  Deprecated, use --enh instead
 --no-pf               Deprecated, use --no-enh instead

More information is available from the Speex site: http://www.speex.org

Please report bugs on the voxunpack-hl issue tracker.
)";

// The long options, in the order of their table. Every entry has the value 0 and no flag, so
// that getopt_long takes an abbreviation of several entries with the same kind of argument for
// the first of them (--f for --force-nb, --vers for --version), as it always has; the parser
// tells them apart by the index getopt_long reports. Options added later go at the end, so that
// an abbreviation keeps meaning the option it meant before.
enum OptionCode : int {
  OPT_HELP,
  OPT_QUIET,
  OPT_VERSION,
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
  OPT_FORMAT,
  OPT_KEEP_TIME,
  OPT_MIN_SPEECH,
  OPT_SKIP_OTHER,
  OPT_DRY_RUN,
  OPT_RECURSIVE,
  OPT_FILES_FROM,
  OPT_NULL,
  OPT_JOBS,
  OPT_SHARD,
  OPT_INDEX,
  OPTION_COUNT,
  OPT_VERBOSE = OPTION_COUNT,  // -V, which has no long form
  OPT_UNKNOWN,                 // '?': getopt_long has said what is wrong
  OPT_IGNORED,                 // anything else getopt_long may return
};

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
    {"force", no_argument, nullptr, 0},
    {"parents", no_argument, nullptr, 0},
    // The values of --format and --min-speech are taken by the parser (held_value), so that
    // they take no argument here: entries that did would make --f, --fo and --for, which have
    // always meant --force-nb, and --m (--mono) ambiguous.
    {"format", no_argument, nullptr, 0},
    {"keep-time", no_argument, nullptr, 0},
    {"min-speech", no_argument, nullptr, 0},
    {"skip-other", no_argument, nullptr, 0},
    {"dry-run", no_argument, nullptr, 0},
    {"recursive", no_argument, nullptr, 0},
    // Held like --format: "--f" stays --force-nb, "--j" --json and "--s" --stereo.
    {"files-from", no_argument, nullptr, 0},
    {"null", no_argument, nullptr, 0},
    {"jobs", no_argument, nullptr, 0},
    {"shard", no_argument, nullptr, 0},
    // Held too: "--i" and "--in" keep meaning --info.
    {"index", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
static_assert(sizeof LONG_OPTIONS / sizeof LONG_OPTIONS[0] == OPTION_COUNT + 1,
              "one table entry for each option code");

// The option that getopt_long's result `c` and `index` stand for.
int option_code(int c, int index) {
  switch (c) {
    case 0:
      return index;
    case 'h':
      return OPT_HELP;
    case 'v':
      return OPT_VERSION;
    case 'V':
      return OPT_VERBOSE;
    case 'r':
      return OPT_RECURSIVE;
    case '?':
      return OPT_UNKNOWN;
    default:
      return OPT_IGNORED;
  }
}

// --format KIND.
Step apply_format(const char* kind, DecoderSettings& s, Reporter& reporter) {
  static const struct {
    const char* name;
    Container container;
  } KINDS[] = {{"wav", Container::wav},
               {"flac", Container::flac},
               {"opus", Container::opus},
               {"ogg", Container::vorbis},
               {"mp3", Container::mp3}};
  for (const auto& k : KINDS) {
    if (strcasecmp(kind, k.name) == 0) {
      s.format = k.container;
      s.format_given = true;
      return Step::go_on;
    }
  }
  reporter.error("Error: --format takes wav, flac, opus, ogg or mp3, not %s\n", kind);
  return Step::stop_failed;
}

// Options whose value follows as "--NAME=VALUE" or as the next word, but whose entry in the
// table takes no argument (see LONG_OPTIONS): "--NAME=VALUE" is cut at the "=" before
// getopt_long sees it, and the value kept here.
struct HeldValues {
  std::array<const char*, 8> element{};
  std::array<const char*, 8> value{};
  int count = 0;
};

// The options whose values are held, each with the shortest abbreviation that getopt_long
// takes for it ("--for" is --force-nb's, "--m" --mono's).
const struct {
  const char* name;
  std::size_t shortest;
} VALUE_APART[] = {{"--format", 6}, {"--min-speech", 4}, {"--files-from", 4},
                   {"--jobs", 4},   {"--shard", 4},      {"--index", 5}};

// Whether `word`'s first `length` bytes ("--form" of "--form=flac") name an option whose value
// is held.
bool names_value_apart(const char* word, std::size_t length) {
  for (const auto& o : VALUE_APART) {
    if (length >= o.shortest && length <= std::strlen(o.name) &&
        std::strncmp(word, o.name, length) == 0) {
      return true;
    }
  }
  return false;
}

void hold_values(int argc, char** argv, HeldValues& held) {
  for (int i = 1; i < argc && held.count < static_cast<int>(held.element.size()); ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr ||
        !names_value_apart(argv[i], static_cast<std::size_t>(equals - argv[i]))) {
      continue;
    }
    *equals = '\0';
    held.element[held.count] = argv[i];
    held.value[held.count++] = equals + 1;
  }
}

// The value of the option `name` at argv[optind - 1]: held from its "=", or the next word.
// Null after saying, as getopt_long would, that it has none.
const char* held_value(int argc, char** argv, const HeldValues& held, const char* name,
                       Reporter& reporter) {
  const char* element = argv[optind - 1];
  for (int i = 0; i < held.count; ++i) {
    if (held.element[i] == element) return held.value[i];
  }
  if (optind < argc) return argv[optind++];
  reporter.error("%s: option '--%s' requires an argument\n", argv[0], name);
  return nullptr;
}

// --min-speech SECONDS: 0 or more.
Step apply_min_speech(const char* arg, DecoderSettings& s, Reporter& reporter) {
  char* end = nullptr;
  s.min_speech = std::strtod(arg, &end);
  if (end != arg && *end == '\0' && s.min_speech >= 0 && s.min_speech < 1e9) return Step::go_on;
  reporter.error("Error: --min-speech takes seconds (0 or more), not %s\n", arg);
  return Step::stop_failed;
}

// --jobs N: 1 or more.
Step apply_jobs(const char* arg, DecoderSettings& s, Reporter& reporter) {
  char* end = nullptr;
  const long n = std::strtol(arg, &end, 10);
  if (end != arg && *end == '\0' && n >= 1 && n <= MAX_JOBS) {
    s.jobs = static_cast<int>(n);
    return Step::go_on;
  }
  reporter.error("Error: --jobs takes a count of messages at a time, 1 to %d, not %s\n", MAX_JOBS,
                 arg);
  return Step::stop_failed;
}

// --shard K/N: shard K of N, 0 <= K < N.
Step apply_shard(const char* arg, DecoderSettings& s, Reporter& reporter) {
  char* slash = nullptr;
  char* end = nullptr;
  const long k = std::strtol(arg, &slash, 10);
  const long n = *slash == '/' ? std::strtol(slash + 1, &end, 10) : 0;
  if (slash != arg && *slash == '/' && end != slash + 1 && *end == '\0' && n >= 1 && n <= 1000000 &&
      k >= 0 && k < n) {
    s.shard = static_cast<int>(k);
    s.shards = static_cast<int>(n);
    return Step::go_on;
  }
  reporter.error("Error: --shard takes K/N, shard K of N counted from 0 (0/4 to 3/4), not %s\n",
                 arg);
  return Step::stop_failed;
}

// The options that only set a field.
using D = DecoderSettings;
const SetsField<D, bool> SWITCHES[] = {
    {OPT_QUIET, &D::quiet, true},
    {OPT_VERBOSE, &D::verbose, true},
    {OPT_WAV, &D::wav, true},
    {OPT_INFO, &D::info, true},
    {OPT_JSON, &D::json, true},
    {OPT_SKIP_EXISTING, &D::skip_existing, true},
    {OPT_FORCE, &D::force, true},
    {OPT_PARENTS, &D::parents, true},
    {OPT_KEEP_TIME, &D::keep_time, true},
    {OPT_SKIP_OTHER, &D::skip_other, true},
    {OPT_DRY_RUN, &D::dry_run, true},
    {OPT_RECURSIVE, &D::recursive, true},
    {OPT_NULL, &D::null_separated, true},
};
const SetsField<D, int> CHOICES[] = {
    {OPT_ENH, &D::enhancement, 1},       {OPT_NO_ENH, &D::enhancement, 0},
    {OPT_FORCE_NB, &D::forced_mode, 0},  {OPT_FORCE_WB, &D::forced_mode, 1},
    {OPT_FORCE_UWB, &D::forced_mode, 2}, {OPT_MONO, &D::channels, 1},
    {OPT_STEREO, &D::channels, 2},
};

// Applies one option.
Step apply_option(int code, const char* arg, DecoderSettings& s, Reporter& reporter) {
  if (set_by_table(SWITCHES, code, s) || set_by_table(CHOICES, code, s)) return Step::go_on;
  switch (code) {
    case OPT_HELP:
      print_decoder_usage();
      return Step::stop_ok;
    case OPT_VERSION:
      print_decoder_version();
      return Step::stop_ok;
    case OPT_VERSION_SHORT:
      print_decoder_version_short();
      return Step::stop_ok;
    case OPT_PF:
      reporter.say(Said::warning, "--pf is deprecated, use --enh instead\n");
      s.enhancement = 1;
      break;
    case OPT_NO_PF:
      reporter.say(Said::warning, "--no-pf is deprecated, use --no-enh instead\n");
      s.enhancement = 0;
      break;
    case OPT_RATE:
      s.rate = to_int(arg);
      break;
    case OPT_PACKET_LOSS:
      s.packet_loss = static_cast<float>(std::atof(arg));
      break;
    case OPT_OUTPUT_DIR:
      s.output_dir = arg;
      break;
    case OPT_FORMAT:
      return apply_format(arg, s, reporter);
    case OPT_MIN_SPEECH:
      return apply_min_speech(arg, s, reporter);
    case OPT_FILES_FROM:
      s.files_from = arg;
      break;
    case OPT_JOBS:
      return apply_jobs(arg, s, reporter);
    case OPT_SHARD:
      return apply_shard(arg, s, reporter);
    case OPT_INDEX:
      s.index = arg;
      break;
    case OPT_UNKNOWN:  // getopt_long has said what is wrong
      print_decoder_usage();
      return Step::stop_failed;
    default:
      break;
  }
  return Step::go_on;
}

}  // namespace

const option* decoder_option_table() { return LONG_OPTIONS; }

namespace {

// Where the help goes: standard output; null while a run whose standard output is a JSON log
// reads its options, which holds the help back (usage_held) until it knows where it goes.
std::FILE* usage_stream = stdout;
bool usage_held = false;

// "--r" meant --rate before --recursive came, which getopt_long would now call ambiguous (one
// takes a value, the other none): it keeps its meaning, "--r=VALUE" too.
void keep_old_abbreviations(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--r") == 0 || std::strncmp(argv[i], "--r=", 4) == 0) {
      // argv points into it for the process's life (a deque never moves what it holds); made
      // only by the runs that need it, so that no other run sets up its destructor at start.
      static std::deque<std::string> rewritten;
      rewritten.push_back(std::string("--rate") + (argv[i] + 3));
      argv[i] = &rewritten.back()[0];
    }
  }
}

// Whether an argument before "--" is --json or an abbreviation of it ("--js").
bool json_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    const std::size_t n = std::strlen(a);
    if (n >= 3 && std::strncmp(a, "--json", n) == 0) return true;
  }
  return false;
}

// The one JSON line of a command line that failed: why.
void print_json_failure(const std::string& why) {
  OneWriteLine line;
  std::fputs("{\"error\": ", line.stream());
  print_json_string(line.stream(), why.c_str());
  std::fputs(", \"status\": \"failed\"}\n", line.stream());
  line.write_to(stdout);
}

}  // namespace

void print_decoder_usage() {
  if (usage_stream == nullptr) {
    usage_held = true;
  } else {
    std::fputs(USAGE, usage_stream);
  }
}

void print_decoder_version() {
  std::printf(
      "voxunpack-hl (Speex decoder for Telvora Harborlink TAM) version %s (compiled Jan 12 "
      "2008)\n",
      speex_version());
  print_copyright("voxunpack-hl");
}

void print_decoder_version_short() {
  std::printf("voxunpack-hl version %s\n", speex_version());
  print_copyright("voxunpack-hl");
}

namespace {

// What is wrong with a combination of options, or null: options that work only with
// --output-dir or --info given without them, and --info with --output-dir. Of several, the last
// in this order.
const char* misuse_of(const DecoderSettings& s) {
  const bool batch = s.output_dir != nullptr;
  const struct {
    bool wrong;
    const char* text;
  } MISUSES[] = {
      {s.json && !s.info && !batch, "Error: --json works only with --info or --output-dir\n"},
      {s.skip_existing && !batch, "Error: --skip-existing works only with --output-dir\n"},
      {s.force && !batch, "Error: --force works only with --output-dir\n"},
      {s.parents && !batch, "Error: --parents works only with --output-dir\n"},
      {s.min_speech >= 0 && !batch, "Error: --min-speech works only with --output-dir\n"},
      {s.skip_other && !batch, "Error: --skip-other works only with --output-dir\n"},
      {s.dry_run && !batch, "Error: --dry-run works only with --output-dir\n"},
      {s.recursive && !batch, "Error: --recursive works only with --output-dir\n"},
      {s.files_from != nullptr && !batch, "Error: --files-from works only with --output-dir\n"},
      {s.null_separated && s.files_from == nullptr, "Error: --null works only with --files-from\n"},
      {s.jobs > 0 && !batch, "Error: --jobs works only with --output-dir\n"},
      {s.shards > 0 && !batch, "Error: --shard works only with --output-dir\n"},
      {s.format_given && !batch,
       "Error: --format works only with --output-dir; a single run takes the kind from the "
       "output's name, and standard output is WAV (--wav) or raw PCM\n"},
      {s.info && batch, "Error: --info writes no audio: it cannot be combined with --output-dir\n"},
      {s.info && s.index != nullptr,
       "Error: --info writes no audio: it cannot be combined with --index\n"},
  };
  const char* misuse = nullptr;
  for (const auto& m : MISUSES) {
    if (m.wrong) misuse = m.text;
  }
  return misuse;
}

}  // namespace

namespace {

CommandLine parse_options(int argc, char** argv, DecoderSettings& settings, bool json_log) {
  StreamReporter reporter;
  // With --json standard output is a log of JSON lines, which an option error must not spoil:
  // getopt_long's diagnostic and the help go to standard error, and the log gets one line.
  CollectingReporter getopt_said;
  std::optional<LibraryNotices> getopt_lines;
  if (json_log) {
    getopt_lines.emplace().route_to(&getopt_said);
    usage_stream = nullptr;
    usage_held = false;
  }
  auto stop = [&](Step step) {
    if (!json_log) return stop_at(step);
    getopt_lines.reset();
    if (step != Step::stop_failed) {
      if (usage_held) std::fputs(USAGE, stdout);  // --help
      return stop_at(step);
    }
    for (const auto& text : getopt_said.texts) std::fputs(text.second.c_str(), stderr);
    if (usage_held) std::fputs(USAGE, stderr);
    std::string said =
        getopt_said.texts.empty() ? reporter.failure().text : getopt_said.texts.back().second;
    if (!said.empty() && said.back() == '\n') said.pop_back();
    print_json_failure(said);
    return stop_at(step);
  };
  keep_old_abbreviations(argc, argv);
  HeldValues held;
  hold_values(argc, argv, held);
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, "hvVr", LONG_OPTIONS, &index);
    if (c == -1) break;
    const int code = option_code(c, index);
    const char* arg = optarg;
    const char* apart = code == OPT_FORMAT       ? "format"
                        : code == OPT_MIN_SPEECH ? "min-speech"
                        : code == OPT_FILES_FROM ? "files-from"
                        : code == OPT_JOBS       ? "jobs"
                        : code == OPT_SHARD      ? "shard"
                        : code == OPT_INDEX      ? "index"
                                                 : nullptr;
    if (apart != nullptr && (arg = held_value(argc, argv, held, apart, reporter)) == nullptr) {
      print_decoder_usage();
      return stop(Step::stop_failed);
    }
    const Step step = apply_option(code, arg, settings, reporter);
    if (step != Step::go_on) return stop(step);
  }
  const int positional = argc - optind;
  // With --info or --output-dir every operand is an input; --files-from may give them all.
  const bool many = settings.info || settings.output_dir != nullptr;
  const bool listed = settings.files_from != nullptr && settings.output_dir != nullptr;
  // --index alone makes the page of its folder and reads no input.
  const bool page_only = settings.index != nullptr && settings.output_dir == nullptr;
  if (page_only && positional > 0 && !settings.info) {
    reporter.error(
        "Error: --index %s makes the listening page of that folder; to convert messages into "
        "it too, add --output-dir\n",
        settings.index);
    return stop(Step::stop_failed);
  }
  if ((positional < 1 && !listed && !page_only) || (positional > 2 && !many)) {
    report_operand_count(reporter, positional, 2, argv + optind);
    print_decoder_usage();
    return stop(Step::stop_failed);
  }
  const char* misuse = misuse_of(settings);
  if (misuse != nullptr) {
    reporter.say(Said::error, misuse);
    return stop(Step::stop_failed);
  }
  return {optind, 0};
}

}  // namespace

CommandLine parse_decoder_options(int argc, char** argv, DecoderSettings& settings) {
  const CommandLine parsed = parse_options(argc, argv, settings, json_asked(argc, argv));
  usage_stream = stdout;
  return parsed;
}

AudioPlan plan_decoder_output(const DecoderSettings& settings, const char* out_name,
                              const char* in_name) {
  AudioPlan plan;
  plan.file.path = out_name;
  plan.file.verbose = settings.verbose;
  if (out_name[0] == '\0') {
    plan.container = Container::playback;
    plan.title = display_name(in_name, StandardStream::input);
    return plan;
  }
  if (plan.file.standard_output()) {
    plan.container = settings.wav ? Container::wav : Container::raw;
    return plan;
  }
  plan.container = container_by_name(out_name);
  if (plan.container == Container::raw &&
      (is_audio_file_name(out_name) || kind_by_suffix(out_name) == FileKind::voice_stream)) {
    plan.refused = true;
    return plan;
  }
  if (!takes_tags(plan.container) && !settings.keep_time) return plan;
  // The title is the input's file name, as --output-dir names its output.
  const char* slash = std::strrchr(in_name, '/');
  std::string title = slash != nullptr ? slash + 1 : in_name;
  if (has_suffix(title.c_str(), ".spx")) title.resize(title.size() - 4);
  describe_message(in_name, std::move(title), settings.keep_time, plan);
  return plan;
}

int run_decoder(const DecoderSettings& given, const char* in_path, const AudioPlan& plan) {
  DecoderSettings settings = given;
  settings.progress = progress_wanted(settings.quiet, settings.verbose);
  StreamReporter reporter;
  // Under -V the codec's notices go through the reporter, which starts them on a line of their
  // own after the bit-rate display.
  std::optional<LibraryNotices> notices;
  if (settings.verbose) notices.emplace().route_to(&reporter);
  StreamHandle input = open_input(in_path, reporter, StreamBuffer::large);
  if (!input) return EXIT_FAILED;
  std::unique_ptr<PcmOutput> sound_card;
  std::optional<NamedOutput> file;
  std::optional<FilePcmOutput> audio_file;
  PcmOutput* output = nullptr;
  if (plan.container == Container::playback) {
    sound_card = make_sound_card_output(plan, reporter);
    output = sound_card.get();
  } else {
    file.emplace(plan.file, reporter, StandardOutput::owned, StreamBuffer::large);
    output = &audio_file.emplace(*file, plan, reporter);
  }
  const EngineResult result = decode_stream(settings, input.get(), in_path, *output, reporter);
  if (result.refused) {
    const std::string out_name = quoted_name(plan.file.path.c_str());
    reporter.error(
        "Error: voxunpack-hl writes WAV, FLAC, Opus, Ogg Vorbis, MP3 or raw PCM, not %s; pipe "
        "it, for example: voxunpack-hl --wav %s - | ffmpeg -i - %s\n",
        out_name.c_str(), quoted_name(in_path).c_str(), out_name.c_str());
  }
  return result.ok ? EXIT_DONE : EXIT_FAILED;
}
