// SPDX-License-Identifier: BSD-3-Clause
// The batch: the outputs planned and claimed, each message decoded in a worker (or the dry run's
// lines said instead), the records and totals, and the listening page at the end.
#include "decoder/batch.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/exit_status.h"
#include "common/progress.h"
#include "decoder/batch_progress.h"
#include "decoder/folder_walk.h"
#include "decoder/listening_page.h"
#include "decoder/message_figures.h"
#include "decoder/output_naming.h"
#include "decoder/output_wholeness.h"
#include "decoder/pcm_output.h"
#include "decoder/stream_info.h"
#include "decoder/stream_probe.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "platform/workers.h"

namespace {

// The file name part of `path`: what follows its last slash.
const char* file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Appends `component` to the path `path`, with a slash between unless there is one.
void append_component(std::string& path, const std::string& component) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
}

// The output file name of `input` with `suffix` into `name` (`size` bytes). False when it does
// not fit.
bool output_name(const char* input, const char* suffix, char* name, std::size_t size) {
  const char* base = file_name(input);
  std::size_t stem = std::strlen(base);
  if (has_suffix(base, ".spx")) stem -= 4;
  const int n = std::snprintf(name, size, "%.*s%s", static_cast<int>(stem), base, suffix);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// The folders of `input` that --parents keeps under the output folder: its own folder path
// without a leading "/" or "./", "." and empty components left out. False when a component is
// "..", which would lead outside.
bool kept_folders(const char* input, std::vector<std::string>& folders) {
  folders.clear();
  const char* end = std::strrchr(input, '/');
  const char* p = input;
  while (end != nullptr && p < end) {
    const char* slash = static_cast<const char*>(std::memchr(p, '/', end - p));
    const char* stop = slash != nullptr ? slash : end;
    const std::string part(p, stop);
    if (part == "..") return false;
    if (!part.empty() && part != ".") folders.push_back(part);
    p = stop + 1;
  }
  return true;
}

// Removes the last `made` of the `folders` below `top`, innermost first, where they are still
// empty: a message that placed no output leaves no folder made for it.
void remove_made_folders(int top, const std::vector<std::string>& folders, std::size_t made) {
  for (std::size_t keep = folders.size(); made > 0 && keep > 0; --made, --keep) {
    std::string path;
    for (std::size_t i = 0; i < keep; ++i) append_component(path, folders[i]);
    if (unlinkat(top, path.c_str(), AT_REMOVEDIR) != 0) break;  // someone put something there
  }
}

// Opens (making them where missing) the `folders` below `top`, never through a link, and counts
// in `made` the last ones it made. Returns the innermost folder's descriptor, `top` itself when
// there are none, or -1 after reporting.
int open_folders(int top, const std::string& dir, const std::vector<std::string>& folders,
                 Reporter& reporter, std::size_t& made) {
  int at = top;
  std::string shown = dir;
  made = 0;
  for (const std::string& folder : folders) {
    append_component(shown, folder);
    if (mkdirat(at, folder.c_str(), 0777) == 0) {
      ++made;
    } else if (errno != EEXIST) {
      reporter.system_error(shown.c_str(), errno);
      if (at != top) close(at);
      return -1;
    }
    const int next = openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (at != top) close(at);
    if (next < 0) {
      // A link planted where a folder should be is not followed.
      reporter.system_error(shown.c_str(), err == ELOOP ? ENOTDIR : err);
      return -1;
    }
    at = next;
  }
  return at;
}

// Whether `output` is not older than `input`. An output whose time is a whole even second, as
// FAT stores times (in 2 s steps, rounded down), may be up to 2 s older: it took the message's
// time (--keep-time) as well as its folder could keep it.
bool not_older(const struct stat& output, const struct stat& input) {
  const auto ns = [](const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  const long long out = ns(output.st_mtim);
  const long long in = ns(input.st_mtim);
  const bool coarse = output.st_mtim.tv_nsec == 0 && output.st_mtim.tv_sec % 2 == 0;
  return out >= in || (coarse && in - out <= 2000000000LL);
}

// What becomes of one message whose output folder is open as `dir`.
enum class Action { skip, create, replace, fail };

// Why a message fails when its output exists, unless the command line says otherwise.
std::string exists_text(const std::string& path) {
  return path + " exists; use --skip-existing, or --force to replace it";
}

// Whether the regular file `leaf` of the folder `dir` is a whole output of `format`.
bool whole_at(int dir, const std::string& leaf, Container format) {
  const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat out {};
  const bool whole =
      fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && is_whole_output(format, fd, out.st_size);
  close(fd);
  return whole;
}

// What is at a message's output name, and so what becomes of the message.
enum class Found {
  nothing,      // the name is free: created
  link,         // replaced, never followed
  not_regular,  // a FIFO, device, socket or folder: the message fails
  whole,        // --skip-existing: a whole output not older than its message, passed over
  stale,        // --skip-existing: cut short or older than its message, made again
  forced,       // --force: replaced
  exists,       // the message fails
  foreign,      // another user's file in a shared folder: never replaced, the message fails
  unreadable,   // the name cannot be looked at (errno in `err`): the message fails
};

// Looks at the output name `to.leaf` in the folder `dir` (-1: a folder not made yet). Says
// nothing.
Found look_at_output(const DecoderSettings& settings, int dir, const MessagePlan& to,
                     const char* input, int& err) {
  struct stat out {};
  if (dir < 0) return Found::nothing;
  if (fstatat(dir, to.leaf.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
    err = errno;
    return err == ENOENT ? Found::nothing : Found::unreadable;
  }
  if (S_ISLNK(out.st_mode)) return Found::link;
  if (!S_ISREG(out.st_mode)) return Found::not_regular;
  struct stat folder {};
  const bool foreign = fstat(dir, &folder) == 0 && !owned_as_the_kernel_wants(folder, out);
  if (settings.skip_existing) {
    struct stat in {};
    const bool whole = whole_at(dir, to.leaf, settings.format);
    if (whole && stat(input, &in) == 0 && not_older(out, in)) return Found::whole;
    return foreign ? Found::foreign : Found::stale;
  }
  if (foreign) return Found::foreign;  // no option replaces it: none is advised
  return settings.force ? Found::forced : Found::exists;
}

// "IN: skipped: P exists" (the line names IN), unless --quiet.
void say_skipping(const DecoderSettings& settings, const MessagePlan& to, Reporter& reporter) {
  if (!settings.quiet) {
    reporter.notice("skipped: %s exists\n", to.shown.c_str());  // the line names the message
  }
}

// Why a message fails for what is at its output name `shown` (not_regular, exists, foreign),
// for the run and its dry run alike; "" for what does not refuse it.
std::string refusal_of(Found found, const std::string& shown) {
  switch (found) {
    case Found::not_regular:
      return shown + " is not a regular file; refusing to write it";
    case Found::exists:
      return exists_text(shown);
    case Found::foreign:
      return shown + " is another user's file in a shared folder; refusing to replace it";
    default:
      return {};
  }
}

// What becomes of a message by what is at its output's name, in the run and its dry run alike.
Action action_for(Found found) {
  switch (found) {
    case Found::nothing:
      return Action::create;
    case Found::link:
    case Found::stale:
    case Found::forced:
      return Action::replace;
    case Found::whole:
      return Action::skip;
    default:  // not_regular, exists, foreign, unreadable
      return Action::fail;
  }
}

// Looks at what is at the output's name and decides, saying why when the message fails or is
// passed over.
Action decide(const DecoderSettings& settings, int dir, const MessagePlan& to, const char* input,
              Reporter& reporter) {
  int err = 0;
  const Found found = look_at_output(settings, dir, to, input, err);
  const Action action = action_for(found);
  if (action == Action::skip) say_skipping(settings, to, reporter);
  if (action == Action::fail && found == Found::unreadable) {
    reporter.system_error(to.shown.c_str(), err);
  } else if (action == Action::fail) {
    reporter.error("Error: %s\n", refusal_of(found, to.shown).c_str());
  }
  return action;
}

}  // namespace

bool plan_message(const DecoderSettings& settings, const char* input, MessagePlan& to,
                  Reporter& reporter) {
  char name[PATH_MAX];
  const char* suffix = container_suffix(settings.format);
  if (!output_name(input, suffix, name, sizeof name)) {
    reporter.error("Error: the output name of %s is too long\n", quoted_name(input).c_str());
    return false;
  }
  to.leaf = name;
  if (settings.parents && !kept_folders(input, to.folders)) {
    reporter.error("Error: %s has a \"..\" in its path; --parents writes nothing outside %s\n",
                   quoted_name(input).c_str(), quoted_name(settings.output_dir).c_str());
    return false;
  }
  if (!settings.parents) to.folders.clear();
  const std::string dir = settings.output_dir;
  to.path = dir;
  for (const std::string& folder : to.folders) {
    append_component(to.path, folder);
  }
  append_component(to.path, to.leaf);
  to.shown = quoted_name(to.path.c_str());
  // Its tag: the message's name as its output has it, the folders --parents keeps included.
  to.title.clear();
  for (const std::string& folder : to.folders) append_component(to.title, folder);
  append_component(to.title, to.leaf.substr(0, to.leaf.size() - std::strlen(suffix)));
  return true;
}

namespace {

// What became of one message, for its record under --json and the batch's totals.
struct Outcome {
  enum Status { converted, skipped, failed } status = failed;
  const char* reason = nullptr;  // of a skip
  EngineResult result;           // of the decode, when there was one
  Failure failure;               // of a failure: why
  std::string warning;           // the time its folder did not keep, said with it
  std::size_t made_folders = 0;  // of the folders --parents keeps, those made for it
};

// With --index: keeps the figures of the message `input` (`speech` and `wave` of its decode,
// its time `in_st` when known) beside its output `leaf` in the folder `dir`, for the listening
// page; a warning when they cannot be kept (the message is on the page without them).
void keep_figures(int dir, const std::string& leaf, const char* input, const SummarySink& speech,
                  const WaveformSink& wave, const DecoderSettings& settings,
                  const struct stat* in_st, Reporter& reporter) {
  if (!write_message_figures(dir, leaf, speech, wave, in_st != nullptr ? &in_st->st_mtim : nullptr,
                             settings.min_speech)) {
    reporter.warning("Warning: cannot keep the figures of %s for the listening page: %s\n",
                     quoted_name(input).c_str(), std::strerror(errno));
  }
}

// The same for a message whose output an earlier run made: measured by decoding it again.
void measure_figures(const DecoderSettings& settings, int dir, const std::string& leaf,
                     const char* input, const struct stat* in_st, Reporter& reporter) {
  CollectingReporter quiet;  // the run itself has said what there is to say of the message
  StreamHandle stream = open_input(input, quiet, StreamBuffer::large);
  SummarySink speech;
  WaveformSink wave(speech);
  if (stream && scan_stream(settings, stream.get(), input, wave, quiet).ok)
    keep_figures(dir, leaf, input, speech, wave, settings, in_st, reporter);
}

// A name that another run took while this one decoded into it, its output dropped: with
// --skip-existing, what the other run made is kept when it is whole (it is what this run would
// have made); else the message fails, saying what only --force would do.
void after_name_taken(const DecoderSettings& settings, int dir, const MessagePlan& to, Outcome& o,
                      Reporter& reporter) {
  if (!settings.skip_existing) {
    reporter.error("Error: %s\n", exists_text(to.shown).c_str());
  } else if (whole_at(dir, to.leaf, settings.format)) {
    o.status = Outcome::skipped;
    o.reason = "whole";
    say_skipping(settings, to, reporter);
  } else {
    reporter.error(
        "Error: %s was made by another run meanwhile and is not whole; --force replaces it\n",
        to.shown.c_str());
  }
}

// Decodes one message to its destination, all said as it happens.
Outcome decode_message(const DecoderSettings& settings, int top, const char* input,
                       const MessagePlan& to, Reporter& reporter) {
  Outcome o;
  struct stat in_st {};
  const bool known = stat(input, &in_st) == 0;
  if (known && S_ISDIR(in_st.st_mode)) {
    // A folder of messages: the way to decode them.
    reporter.error(
        "Error: cannot read %s: Is a directory; for the messages in it: voxunpack-hl -r "
        "--output-dir %s %s\n",
        quoted_name(input).c_str(), shell_word(settings.output_dir).c_str(),
        shell_word(input).c_str());
    o.failure = reporter.failure();
    return o;
  }
  std::size_t made = 0;  // of the folders that --parents keeps, those made for this message
  const int dir = open_folders(top, settings.output_dir, to.folders, reporter, made);
  if (dir < 0) {
    o.failure = reporter.failure();
    return o;
  }
  const Action action = decide(settings, dir, to, input, reporter);
  if (action == Action::skip) {
    o.status = Outcome::skipped;
    o.reason = "whole";
    // Converted by an earlier run without --index: its figures now.
    if (settings.index != nullptr &&
        faccessat(dir, figures_name(to.leaf).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      measure_figures(settings, dir, to.leaf, input, known ? &in_st : nullptr, reporter);
    }
  }
  if (action == Action::create || action == Action::replace) {
    StreamHandle in = open_input(input, reporter, StreamBuffer::large);
    if (in) {
      AudioPlan plan;
      plan.file.path = to.shown;  // for messages: the output is the entry `leaf` of `dir`
      plan.container = settings.format;
      describe_message(input, to.title, settings.keep_time, plan);
      plan.file.placement = action == Action::create ? Placement::create : Placement::replace;
      plan.file.dir_fd = dir;
      plan.file.leaf = to.leaf;
      plan.file.verbose = settings.verbose;
      // A name that another run took meanwhile: --force replaces it, --skip-existing keeps it
      // when it is whole (that run made what this one would), anything else is a clash.
      plan.file.replace_if_taken = settings.force;
      NamedOutput output(plan.file, reporter, StandardOutput::borrowed, StreamBuffer::large);
      // With --index, the figures for the listening page, measured as the message is decoded.
      std::optional<SummarySink> speech;
      std::optional<WaveformSink> wave;
      if (settings.index != nullptr) wave.emplace(speech.emplace());
      FilePcmOutput audio(output, std::move(plan), reporter);
      o.result = decode_stream(settings, in.get(), quoted_name(input).c_str(), audio, reporter,
                               wave ? &*wave : nullptr);
      o.warning = output.time_warning();
      if (o.result.ok) o.status = Outcome::converted;
      if (o.result.ok && o.result.set_aside == nullptr && wave)
        keep_figures(dir, to.leaf, input, *speech, *wave, settings, known ? &in_st : nullptr,
                     reporter);
      if (o.result.set_aside != nullptr) {
        o.status = Outcome::skipped;
        o.reason = o.result.set_aside;
      }
      if (!o.result.ok && output.taken()) after_name_taken(settings, dir, to, o, reporter);
    }
  }
  if (o.status == Outcome::failed) o.failure = reporter.failure();
  if (dir != top) close(dir);
  o.made_folders = made;
  return o;
}

// Writes `line` and a newline on standard output in one write; returns `error`, or the errno
// of this write when `error` is 0.
int print_line(const std::string& line, int error) {
  OneWriteLine one;
  std::fprintf(one.stream(), "%s\n", line.c_str());
  const int err = one.write_to(stdout);
  return error != 0 ? error : err;
}

// What `input` is by its first bytes when it is certainly no voice record stream ("a WAV
// file"), else null; `open_error` is the errno of an input that cannot be opened.
const char* kind_by_first_bytes(const char* input, int& open_error) {
  std::FILE* file = std::fopen(input, "rb");
  if (file == nullptr) {
    open_error = errno;
    return nullptr;
  }
  ReadAhead ahead;
  std::uint64_t skipped = 0;
  const char* kind = probe_voice_stream(file, ahead, skipped);
  std::fclose(file);
  return kind;
}

// --dry-run with --min-speech: the speech of a message that would be converted, measured as
// the real run measures it, which sets a hang-up aside; what the scan says is kept to itself,
// as the dry run says only its lines.
void foresee_speech(const DecoderSettings& settings, const char* input, const std::string& in,
                    Outcome& o, std::string& said) {
  CollectingReporter quiet;
  StreamHandle stream = open_input(input, quiet, StreamBuffer::large);
  SummarySink speech;
  if (!stream || !scan_stream(settings, stream.get(), input, speech, quiet).ok) return;
  record_speech(speech, o.result);
  if (o.result.speech_seconds >= settings.min_speech) return;
  o.status = Outcome::skipped;
  o.reason = "empty";
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.2f s of speech, under %.2f s", o.result.speech_seconds,
                settings.min_speech);
  said = "skip " + in + ": empty (" + figures + ")";
}

// --dry-run: what the run would do with `input`, without decoding or writing anything (no
// folder made, no output opened for writing), as `said` ("convert IN to P", "skip IN: ...").
Outcome foresee(const DecoderSettings& settings, int top, const char* input, const MessagePlan& to,
                std::string& said) {
  Outcome o;
  const std::string in = quoted_name(input);
  // The output's folder, where it exists already.
  int dir = top;
  for (const std::string& folder : to.folders) {
    const int next =
        dir < 0 ? -1 : openat(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != top && dir >= 0) close(dir);
    dir = next;
  }
  int err = 0;
  const Found found = look_at_output(settings, dir, to, input, err);
  if (dir != top && dir >= 0) close(dir);
  int open_error = 0;
  const char* kind = kind_by_first_bytes(input, open_error);
  o.status = Outcome::failed;
  if (open_error != 0) {
    o.failure = {open_error, in + ": " + std::strerror(open_error)};
    said = "fail " + o.failure.text;
    return o;
  }
  if (kind != nullptr) {
    said = "not a message by its first bytes (" + std::string(kind) + ")";
    if (settings.skip_other) {
      o.status = Outcome::skipped;
      o.reason = "not a message";
      said = "skip " + in + ": " + said;
    } else {
      o.failure.text = in + " is " + kind + ", not a voice record stream";
      said = "fail " + in + ": " + said;
    }
    return o;
  }
  switch (action_for(found)) {
    case Action::create:
    case Action::replace:
      o.status = Outcome::converted;
      said = found == Found::stale ? "redo " + in + ": " + to.shown + " is cut short or older"
                                   : "convert " + in + " to " + to.shown;
      break;
    case Action::skip:
      o.status = Outcome::skipped;
      o.reason = "whole";
      said = "skip " + in + ": " + to.shown + " is whole";
      break;
    case Action::fail:
      if (found == Found::unreadable) {
        o.failure = {err, to.shown + ": " + std::strerror(err)};
        said = "fail " + in + ": " + o.failure.text;
        break;
      }
      o.failure.text = refusal_of(found, to.shown);
      // The dry run's line names what exists without the cure, which its real run says.
      said = "fail " + in + ": " + (found == Found::exists ? to.shown + " exists" : o.failure.text);
      break;
  }
  if (o.status == Outcome::converted && settings.min_speech >= 0) {
    foresee_speech(settings, input, in, o, said);
  }
  return o;
}

// The record of one message under --json: what the decode knows of it, where it went and what
// became of it.
void print_record(std::FILE* out, const char* input, const std::string& output, const Outcome& o,
                  bool dry_run) {
  static const char* const STATUS[] = {"converted", "skipped", "failed"};
  print_json_file(out, input);
  if (o.status == Outcome::converted && !dry_run) {  // a dry run measures nothing
    std::fprintf(out,
                 ", \"records\": %lld, \"seconds\": %.2f, \"skipped_bytes\": %llu, "
                 "\"damaged_records\": %llu",
                 static_cast<long long>(o.result.records), o.result.seconds,
                 static_cast<unsigned long long>(o.result.skipped_bytes),
                 static_cast<unsigned long long>(o.result.damaged_records));
  }
  if (o.result.speech_seconds >= 0) {
    std::fprintf(out, ", \"speech_seconds\": %.2f, ", o.result.speech_seconds);
    print_tones_json(out, o.result.tones, o.result.keys);
  }
  std::fputs(", \"output\": ", out);
  if (output.empty()) {
    std::fputs("null", out);
  } else {
    print_json_string(out, output.c_str());
  }
  std::fprintf(out, ", \"status\": \"%s\"", STATUS[o.status]);
  if (o.reason != nullptr) std::fprintf(out, ", \"reason\": \"%s\"", o.reason);
  if (dry_run) std::fputs(", \"dry_run\": true", out);
  if (!o.warning.empty()) {
    std::fputs(", \"warning\": ", out);
    print_json_string(out, o.warning.c_str() + std::strlen("Warning: "));
  }
  if (o.status == Outcome::failed) {
    std::fputs(", \"error\": ", out);
    print_json_string(out, o.failure.text.c_str());
    std::fprintf(out, ", \"retry\": %s", o.failure.may_pass_later() ? "true" : "false");
  }
  std::fputs("}\n", out);
}

}  // namespace

namespace {

// Makes the folder `dir` whose parent exists, in the parent walked as outputs are (another
// user's link in a shared folder on the way is not followed). False after saying why not.
bool make_last_folder(const char* dir, Reporter& reporter) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string real;
  std::string refused;
  const int at = open_folder_walked(parent, real, refused);
  int err = errno;
  if (at >= 0) {
    err = mkdirat(at, leaf.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
    close(at);
  } else if (!refused.empty()) {
    reporter.error("Error: %s is another user's link in a shared folder; refusing to follow it\n",
                   quoted_name(refused.c_str()).c_str());
    return false;
  }
  if (err == 0) return true;
  reporter.error_from(err, "Error: cannot make the output folder %s: %s\n",
                      quoted_name(dir).c_str(), std::strerror(err));
  return false;
}

// What open_output_folder gives a dry run for a folder that the real run would make.
constexpr int NOT_MADE_YET = -2;

// The output folder, opened; -1 after saying why it cannot be one, or why an input cannot be;
// for a dry run, NOT_MADE_YET where the folder does not exist yet.
int open_output_folder(const char* dir, bool dry_run, int count, char** paths, Reporter& reporter) {
  struct stat st {};
  bool missing = false;  // made below, as rsync makes its destination (a dry run makes none)
  if (stat(dir, &st) != 0) {
    if (errno != ENOENT) {
      reporter.system_error(dir, errno);
      return -1;
    }
    missing = true;
  } else if (!S_ISDIR(st.st_mode)) {
    reporter.error("Error: %s is not a directory\n", quoted_name(dir).c_str());
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (is_dash(paths[i])) {
      reporter.say(Said::error,
                   "Error: --output-dir decodes files: standard input (-) cannot be one of them\n");
      return -1;
    }
  }
  if (missing && dry_run) return NOT_MADE_YET;  // the run would make it: every output is new
  if (missing && !make_last_folder(dir, reporter)) return -1;
  // Walked one name at a time: another user's link in a shared folder on the way is not
  // followed.
  std::string real;
  std::string refused;
  const int top = open_folder_walked(dir, real, refused);
  if (top >= 0) return top;
  if (!refused.empty()) {
    reporter.error("Error: %s is another user's link in a shared folder; refusing to follow it\n",
                   quoted_name(refused.c_str()).c_str());
  } else {
    reporter.system_error(dir, errno);
  }
  return -1;
}

// An output path claimed in this batch: by which input, and the path as it planned it.
struct Claim {
  std::string input;
  std::string path;
};

// `path` with its ASCII letters made small: the key under which two outputs clash, since on
// FAT names that differ only in case are one.
std::string case_folded(std::string path) {
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path;
}

// Whether `a` and `b` name one file (the same name, or two names of it).
bool same_file(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One message of the batch, planned and its output claimed: true when it is to be decoded,
// false with `o` its outcome (a failure, a clash, or what --dry-run foresees). `taken` holds
// each output path (case-folded) with the input that took it first; `write_error` the errno of the
// first line that could not be written.
bool claim_message(const DecoderSettings& settings, int top, const char* input, MessagePlan& to,
                   std::unordered_map<std::string, Claim>& taken, std::string& claimed_folder,
                   Reporter& reporter, int& write_error, Outcome& o) {
  to.path.clear();
  reporter.forget_failure();
  if (!plan_message(settings, input, to, reporter)) {
    o.failure = reporter.failure();
    return false;
  }
  // With --parents two outputs can meet only in one folder (a name given twice, "x" beside
  // "x.spx", names that differ only in case): the claims of one folder at a time are enough,
  // so that a walk of any size keeps no list of every name. A folder come back to later finds
  // its outputs on the disk, as another run's are found.
  if (settings.parents) {
    const std::string folder = to.path.substr(0, to.path.rfind('/') + 1);
    if (folder != claimed_folder) {
      taken.clear();
      claimed_folder = folder;
    }
  }
  const auto [first, fresh] = taken.emplace(case_folded(to.path), Claim{input, to.path});
  if (fresh && settings.dry_run) {
    std::string said;
    o = foresee(settings, top, input, to, said);
    if (!settings.json) write_error = print_line(said, write_error);
    return false;
  }
  if (fresh) return true;
  const char* other = first->second.input.c_str();
  if (same_file(other, input)) {
    // One message named twice: no option keeps two outputs of it apart.
    const std::string as = std::strcmp(other, input) == 0 ? "" : " (as " + quoted_name(other) + ")";
    o.failure.text =
        quoted_name(input) + " is given twice" + as + "; its output " + to.shown + " is made once";
    if (!settings.dry_run) {
      reporter.error("Error: %s\n", o.failure.text.c_str());
    } else if (!settings.json) {
      write_error = print_line("fail " + quoted_name(input) + ": given twice" + as, write_error);
    }
    return false;
  }
  // Names that differ only in case are one name on FAT, the answering machine's card.
  const std::string folded =
      first->second.path == to.path ? "" : ", one name where case does not count (as on FAT)";
  const std::string cure =
      settings.parents || !folded.empty() ? "" : " (--parents keeps their folders apart)";
  o.failure.text = quoted_name(other) + " and " + quoted_name(input) +
                   " would both be written to " + to.shown + folded + cure;
  if (!settings.dry_run) {
    reporter.error("Error: %s\n", o.failure.text.c_str());
  } else if (!settings.json) {
    write_error = print_line("fail " + quoted_name(input) + ": clash with " + quoted_name(other) +
                                 " at " + to.shown + folded + cure,
                             write_error);
  }
  return false;
}

// The totals of this process, the parts that are none left out: "voxunpack-hl: 3 converted,
// 1 failed".
void say_totals(const std::array<long, 3>& totals, Reporter& reporter) {
  static const char* const NAMES[] = {"converted", "skipped", "failed"};
  std::string line = "voxunpack-hl:";
  const char* separator = " ";
  for (std::size_t k = 0; k < totals.size(); ++k) {
    if (totals[k] == 0) continue;
    line += separator + std::to_string(totals[k]) + " " + NAMES[k];
    separator = ", ";
  }
  reporter.say(Said::notice, (line + "\n").c_str());
}

}  // namespace

namespace {

// The shard of a message among `shards`, by its path below its input folder (or as given):
// FNV-1a, so that every task of an array computes the same, and a message's shard depends on
// nothing but its own path.
int shard_of(const std::string& path, int shards) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<int>(hash % static_cast<std::uint64_t>(shards));
}

// What a worker hands back for a message: its status (0 converted, 1 skipped, 2 failed, or
// RECORDS_FAILED: the worker's records could not be written) and whether a failure may pass.
constexpr std::uint8_t RECORDS_FAILED = 3;

// One batch: its messages from the command line, from a list, or from the folders that
// --recursive walks, each with its lines, its record and its place in the totals; decoded one
// after another, or by worker processes with --jobs.
class Batch final : public FolderWalker, public Workers::Work {
 public:
  Batch(const DecoderSettings& settings, int top, StreamReporter& reporter, bool progress)
      : settings_(settings), top_(top), reporter_(reporter), progress_(progress) {
    reporter_.hold_line(&progress_);
  }
  ~Batch() override { reporter_.hold_line(nullptr); }

  // Hands the messages to `workers` from now on; null: decodes them here.
  void use(Workers* workers) { workers_ = workers; }

  // An input as given (`root`: "") or below the folder `root` ("messages/").
  void set_root(std::string root) { root_ = std::move(root); }

  void file(const std::string& path) override {
    if (!in_shard(path)) return;
    reporter_.set_subject(quoted_name(path.c_str()));  // every line about a message names it
    Outcome o;
    const bool fresh = claim_message(settings_, top_, path.c_str(), to_, taken_, claimed_folder_,
                                     reporter_, write_error_, o);
    if (fresh && workers_ != nullptr) {
      ++known_;
      if (path.size() > Workers::MAX_JOB) {
        o.failure.text = quoted_name(path.c_str()) + ": name too long";
        reporter_.error("Error: %s\n", o.failure.text.c_str());
      } else if (workers_->give(path)) {
        return;
      } else if (stopped()) {
        --known_;
        return;
      } else {
        o.failure.text =
            "every worker ended before " + quoted_name(path.c_str()) + " was converted";
        reporter_.error("Error: %s\n", o.failure.text.c_str());
      }
      --known_;
    } else if (fresh) {
      o = decode_message(settings_, top_, path.c_str(), to_, reporter_);
      // A message that wrote nothing leaves no folder made for it.
      if (o.status != Outcome::converted) remove_made_folders(top_, to_.folders, o.made_folders);
    }
    ++known_;
    account(path.c_str(), o);
  }

  void unreadable(const std::string& path, int err) override {
    if (!in_shard(path)) return;
    reporter_.set_subject(quoted_name(path.c_str()));
    reporter_.read_error(path.c_str(), err);
    Outcome o;
    o.failure = reporter_.failure();
    to_.path.clear();
    ++known_;
    account(path.c_str(), o);
  }

  // In a worker: one message that the parent claimed.
  JobResult run(const std::string& job) override {
    reporter_.set_subject(quoted_name(job.c_str()));
    reporter_.forget_failure();
    Outcome o;
    if (plan_message(settings_, job.c_str(), to_, reporter_)) {
      o = decode_message(settings_, top_, job.c_str(), to_, reporter_);
    } else {
      o.failure = reporter_.failure();
    }
    reporter_.set_subject(std::string());  // the repeats held back are said with the message
    print_record_of(job.c_str(), o);
    JobResult result{static_cast<std::uint8_t>(o.status),
                     static_cast<std::uint8_t>(o.failure.may_pass_later()), std::string()};
    // The folders made for a message that wrote nothing are the parent's to remove once every
    // worker has ended: another worker may be writing into one of them now.
    if (o.status != Outcome::converted && o.made_folders > 0) {
      result.note = std::to_string(o.made_folders);
      for (const std::string& folder : to_.folders) result.note += "/" + folder;
    }
    return result;
  }

  // In a worker: the records that could not be written, once.
  bool finish(JobResult& last) override {
    if (write_error_ == 0) return false;
    reporter_.write_error("-", write_error_);
    last = {RECORDS_FAILED, static_cast<std::uint8_t>(reporter_.failure().may_pass_later()),
            std::string()};
    return true;
  }

  // In the parent, once every worker has ended: the folders that messages which wrote nothing
  // made, where they are still empty.
  void remove_left_folders() {
    for (const std::string& note : left_folders_) {
      const std::size_t slash = note.find('/');
      std::vector<std::string> folders;
      for (std::size_t at = slash; at != std::string::npos;) {
        const std::size_t next = note.find('/', at + 1);
        folders.push_back(note.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
      }
      remove_made_folders(top_, folders, std::strtoul(note.c_str(), nullptr, 10));
    }
    left_folders_.clear();
  }

  // In the parent: a worker's message.
  void done(const JobResult& result) override {
    if (!result.note.empty()) left_folders_.push_back(result.note);
    if (result.status == RECORDS_FAILED) {
      ++(result.flag != 0 ? passing_failures_ : lasting_failures_);
      return;
    }
    const auto status = static_cast<Outcome::Status>(std::min<int>(result.status, 2));
    if (status == Outcome::failed) ++(result.flag != 0 ? passing_failures_ : lasting_failures_);
    ++totals_[status];
    ++messages_;
    progress_.update(messages_, known_);
  }

  void said(const char* text, std::size_t length) override {
    progress_.clear();
    while (length > 0) {
      const ssize_t n = write(STDERR_FILENO, text, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  void tick() override { progress_.update(messages_, known_); }

  // A signal has stopped the workers: no more input is taken.
  bool stopped() const { return workers_ != nullptr && workers_->stopping(); }

  // Ends the batch: the totals unless quiet, and the exit status: EXIT_FAILED when a failure
  // cannot pass on a later try, EXIT_TRY_AGAIN when every one may.
  int finish() {
    reporter_.set_subject(std::string());
    progress_.clear();
    if (write_error_ != 0) {
      reporter_.write_error("-", write_error_);
      count_failure(reporter_.failure());
    }
    if (messages_ > 1 && !settings_.quiet && !settings_.dry_run) say_totals(totals_, reporter_);
    return lasting_failures_ > 0 ? EXIT_FAILED : passing_failures_ > 0 ? EXIT_TRY_AGAIN : EXIT_DONE;
  }

 private:
  bool in_shard(const std::string& path) const {
    if (settings_.shards <= 0) return true;
    const bool below = !root_.empty() && path.compare(0, root_.size(), root_) == 0;
    return shard_of(below ? path.substr(root_.size()) : path, settings_.shards) == settings_.shard;
  }

  void count_failure(const Failure& failure) {
    ++(failure.may_pass_later() ? passing_failures_ : lasting_failures_);
  }

  void print_record_of(const char* input, const Outcome& o) {
    if (!settings_.json) return;
    OneWriteLine record;
    print_record(record.stream(), input, to_.path, o, settings_.dry_run);
    const int err = record.write_to(stdout);
    if (write_error_ == 0) write_error_ = err;
  }

  void account(const char* input, const Outcome& o) {
    ++messages_;
    if (o.status == Outcome::failed) count_failure(o.failure);
    ++totals_[o.status];
    print_record_of(input, o);
    progress_.update(messages_, known_);
  }

  const DecoderSettings& settings_;
  int top_;
  StreamReporter& reporter_;
  BatchProgress progress_;
  Workers* workers_ = nullptr;
  std::string root_;
  long lasting_failures_ = 0;     // that cannot pass on a later try
  long passing_failures_ = 0;     // that may
  long messages_ = 0;             // done
  long known_ = 0;                // seen so far: done, or with a worker
  std::array<long, 3> totals_{};  // converted, skipped, failed
  int write_error_ = 0;           // of the first line that could not be written
  std::unordered_map<std::string, Claim> taken_;
  std::string claimed_folder_;             // of the claims in taken_, with --parents
  std::vector<std::string> left_folders_;  // from the workers: "MADE/folder/folder"
  MessagePlan to_;
};

// The processors this process may run on.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// One input of the command line or the list: a folder walked with --recursive, else a file.
void take_input(const DecoderSettings& settings, const char* path, const struct stat* output_folder,
                Batch& batch) {
  struct stat st {};
  if (settings.recursive && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string folder = path;
    batch.set_root(folder.empty() || folder.back() == '/' ? folder : folder + "/");
    walk_folder(folder, output_folder, batch);
  } else {
    batch.set_root(std::string());
    batch.file(path);
  }
}

// The inputs that --files-from lists, one at a time (none is kept): false after saying why the
// list cannot be read.
bool take_listed(const DecoderSettings& settings, const struct stat* output_folder, Batch& batch,
                 Reporter& reporter) {
  const bool dash = is_dash(settings.files_from);
  std::FILE* list = dash ? stdin : std::fopen(settings.files_from, "re");
  if (list == nullptr) {
    reporter.read_error(settings.files_from, errno);
    return false;
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  const int end = settings.null_separated ? '\0' : '\n';
  ssize_t n;
  while (!batch.stopped() && (n = getdelim(&line, &capacity, end, list)) >= 0) {
    if (n > 0 && line[n - 1] == end) line[--n] = '\0';
    if (n > 0) take_input(settings, line, output_folder, batch);  // blank lines name nothing
  }
  const int err = std::ferror(list) ? errno : 0;
  std::free(line);
  if (!dash) std::fclose(list);
  if (err != 0) {
    reporter.read_error(settings.files_from, err);
    return false;
  }
  return true;
}

}  // namespace

int run_decoder_batch(const DecoderSettings& settings, int count, char** paths) {
  StreamReporter reporter;
  reporter.set_repeat_limit(ARCHIVE_REPEAT_LIMIT);
  const int top = open_output_folder(settings.output_dir, settings.dry_run, count, paths, reporter);
  if (top == -1) return EXIT_FAILED;
  LibraryNotices notices;  // the codec library's notices name the message too
  notices.route_to(&reporter);
  struct stat output_folder {};
  const bool known = top >= 0 && fstat(top, &output_folder) == 0;
  const struct stat* skip = known ? &output_folder : nullptr;
  // As many messages at a time as asked; by default every core for a walk or a list (not for a
  // list on the command line, which xargs and GNU parallel may already split into many runs).
  int jobs = settings.jobs;
  if (jobs == 0) jobs = settings.recursive || settings.files_from != nullptr ? usable_cores() : 1;
  if (settings.dry_run) jobs = 1;  // it only looks
  // -V's bit-rate display rewrites its own line, which one message at a time keeps readable.
  if (settings.verbose && settings.jobs == 0) jobs = 1;
  Batch batch(settings, top, reporter, progress_wanted(settings.quiet, settings.verbose));
  Workers workers(batch);
  // Where no worker can start (said), the messages are converted here, one at a time.
  const bool parallel = jobs > 1 && workers.start(jobs, reporter);
  if (parallel) batch.use(&workers);
  bool listed = true;
  for (int i = 0; i < count && !batch.stopped(); ++i) take_input(settings, paths[i], skip, batch);
  if (settings.files_from != nullptr && !batch.stopped())
    listed = take_listed(settings, skip, batch, reporter);
  if (parallel) {
    const int ended = workers.finish();
    if (ended > 0) {
      // Stopped by a signal: every worker has ended by it, and so does the batch.
      if (top >= 0) close(top);
      std::signal(ended, SIG_DFL);
      std::raise(ended);
    }
    if (ended < 0) listed = false;
    batch.remove_left_folders();
  }
  int status = batch.finish();
  if (!listed && status == EXIT_DONE) status = EXIT_FAILED;
  if (top >= 0) close(top);
  // The listening page, over what the folder holds now: this run's outputs and earlier ones.
  if (settings.index != nullptr && !settings.dry_run) {
    const int made = make_listening_page(settings.index, settings.quiet, reporter);
    if (made != EXIT_DONE && status == EXIT_DONE) status = made;
  }
  return status;
}
