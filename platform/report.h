// SPDX-License-Identifier: BSD-3-Clause
// What a run says: announcements, bit-rate displays, warnings and errors, each with its kind,
// handed to the run's Reporter. The engines never print; the command line decides how a text
// is said (StreamReporter: on standard error, as it comes, each text in one write), tests
// collect them (CollectingReporter).
//
// How the code says that something failed, everywhere:
// - An operation that can fail returns bool (or a null handle), after saying why through the
//   run's Reporter; its caller only passes the failure on.
// - Close and flush helpers return 0 or the errno of the first failure and say nothing: their
//   caller knows what was being written and says it.
// - A per-frame read returns the count, or -1 with the errno kept beside it (read_error()).
// - The engines return what happened as a value (EngineResult, common/engine_result.h), the
//   failure as this reporter kept it when it was said.
// - The functions of the first version keep their conventions: scan_wav_header's 1/-1, and
//   fetch_pcm_frame's count.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Why something failed, as data.
struct Failure {
  int err = 0;       // the errno of the system's refusal that caused it, or 0: the run refused
  std::string text;  // what was said, one line, without the "Error: " that marks an error
  bool failed() const { return !text.empty(); }
  // Whether trying again may succeed: the system ran out of something or lost a device (no
  // space, an I/O error, too many open files, a device that went away). A refusal (not a
  // message, a refused name, a clash) or a lasting refusal (no such file, no permission) cannot.
  bool may_pass_later() const;
};

// The kind of a text a run says.
enum class Said {
  notice,   // an announcement or a rate notice: what the run does
  warning,  // the run goes on, or has succeeded, but something is not as it should be
  error,    // why the run fails
  display,  // the bit-rate display, which rewrites its own line
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // Says `format` with its arguments, as printf formats them. Most texts end in a newline; the
  // bit-rate displays do not.
  void notice(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void display(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Says `text` as it stands.
  void say(Said kind, const char* text);
  // Says `text` as say() does, unless it is one of too many alike: a reporter with a limit says
  // at most that many texts of each `group` (a name that reads after a count: "damaged
  // records") about one subject, and then how many more there were.
  void repeated(const char* group, Said kind, const char* text);

  // What perror prints: "NAME: the system's text for `err`", an error.
  void system_error(const char* name, int err);
  // "Error: cannot read NAME: REASON", NAME being the path or "standard input" for "-".
  void read_error(const char* path, int err);
  // "Error: cannot write NAME: REASON", NAME being "standard output" for "-".
  void write_error(const char* path, int err);
  // "Error: cannot make a temporary copy of NAME: REASON".
  void copy_error(const char* path, int err);

  // Says an error as error() does, keeping `err`, the errno that caused it, in failure().
  void error_from(int err, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // The last error said, as data: for the callers that record or count failures (the JSON
  // records, the batch's exit status), which never read the text back from what was said.
  const Failure& failure() const { return failure_; }
  void forget_failure() { failure_ = Failure(); }

 protected:
  // Receives each text whole, as one piece.
  virtual void put(Said kind, const char* text, std::size_t length) = 0;
  // Whether one more text of `group` is said; every one is unless a limit says otherwise.
  virtual bool admit(const char* group) {
    (void)group;
    return true;
  }

 private:
  void say_formatted(Said kind, const char* format, va_list args);
  void said(Said kind, const char* text, std::size_t length);
  Failure failure_;
  int cause_ = 0;  // the errno of the error being said
};

// A line of its own that the texts said must not be written over (a progress line): cleared
// before each one.
class HeldLine {
 public:
  virtual ~HeldLine() = default;
  virtual void clear() = 0;
};

// Says each text on a stream (standard error), in one write, so that the lines of programs run
// side by side never tear. With a subject (the message a batch is at), each line that does not
// begin with it is prefixed "SUBJECT: ". Whatever follows a bit-rate display starts on a line
// of its own.
class StreamReporter final : public Reporter {
 public:
  explicit StreamReporter(std::FILE* out = stderr);
  ~StreamReporter() override { say_repeats(); }
  // The message that what is said next is about, or "" for none. A single run has none, so its
  // texts stay as they are. Ends the subject before: says how many repeated texts were held
  // back ("NAME: 2,554 more damaged records").
  void set_subject(std::string subject) {
    say_repeats();
    subject_ = std::move(subject);
  }
  // At most `limit` texts of each group of repeated() about one subject; 0: all. Runs over
  // many messages set it, so that hostile input cannot flood standard error.
  void set_repeat_limit(int limit) { limit_ = limit; }
  // The line to clear before each text; null for none.
  void hold_line(HeldLine* line) { held_line_ = line; }

 protected:
  void put(Said kind, const char* text, std::size_t length) override;
  bool admit(const char* group) override;

 private:
  void say_repeats();
  void say_whole(const char* text, std::size_t length);
  struct Repeats {
    const char* group = nullptr;
    std::uint64_t count = 0;
  };
  std::array<Repeats, 4> repeats_{};  // the groups said about the subject so far
  int limit_ = 0;
  HeldLine* held_line_ = nullptr;
  std::FILE* out_;
  std::string subject_;
  std::string line_;        // the text with its prefixes, written at once
  bool line_open_ = false;  // a display has left its line without a newline
};

// Keeps every text said, for a caller that looks at them afterwards.
class CollectingReporter final : public Reporter {
 public:
  std::vector<std::pair<Said, std::string>> texts;
  // Every text, in order, joined.
  std::string all() const;

 protected:
  void put(Said kind, const char* text, std::size_t length) override;
};

// While it lives, the C library's `stderr`, on which the codec library prints its own notices,
// is a stream that says each whole line through the Reporter it is routed to (as a warning, so
// that a batch names the message in it), or, routed to none, writes it on standard error as it
// is. Only runs over many messages need it: a single run leaves `stderr` alone.
class LibraryNotices {
 public:
  LibraryNotices();
  ~LibraryNotices();
  LibraryNotices(const LibraryNotices&) = delete;
  LibraryNotices& operator=(const LibraryNotices&) = delete;
  void route_to(Reporter* reporter) { reporter_ = reporter; }

 private:
  static ssize_t write_line(void* cookie, const char* buffer, size_t size);
  std::FILE* real_stderr_ = nullptr;
  Reporter* reporter_ = nullptr;
  std::string pending_;
};

enum class StandardStream { input, output };

// How messages name `path`: the path itself, or "standard input" / "standard output" for "-".
const char* display_name(const char* path, StandardStream dash_means);

// Whether `name` is valid UTF-8.
bool is_utf8(const char* name);

// `name` as messages and the text summary show it: as it is, or, when it holds control
// characters or bytes that are not UTF-8, quoted in the shell-escape style of GNU ls
// ('a'$'\n''b'), so that a line stays one line and a terminal shows no escape sequence.
std::string quoted_name(const char* name);

// display_name, quoted as quoted_name quotes: how every message names a path.
std::string shown_name(const char* path, StandardStream dash_means);

// `text` as one word of a shell command line, in single quotes where it needs them (blanks,
// quotes, a leading dash), so that a suggested command works when it is pasted.
std::string shell_word(const char* text);

// "2,554": a count as people read it.
std::string with_thousands(std::uint64_t n);
