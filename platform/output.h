// SPDX-License-Identifier: BSD-3-Clause
// The output of a run: what its name means, how it is opened, and how it is finished. A run
// opens its output when it reaches its first write and then either commits it (the output is
// complete) or abandons it (the run failed).
//
// A named output that is a regular file, or that does not exist yet, is written to a temporary
// file in the same folder and put at its name only by the commit: a failed, interrupted or
// killed run leaves whatever was at the name exactly as it was. The temporary file has no name
// where the system allows (Linux's O_TMPFILE: nothing is left even after SIGKILL), else the
// name ".NAME.XXXXXX.voxpart", which no glob for outputs matches. Standard output, and every
// name that leads to something other than a regular file or lies under /dev/ or /proc/, is
// written directly and never renamed onto or removed.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/report.h"

// How a finished output takes its name.
enum class Placement {
  follow,   // a run's named output: a link is followed, and its target replaced
  create,   // the name was free: it must still be, or the commit fails (never a mix of two)
  replace,  // whatever entry is at the name, a file or a link, is replaced (links not followed)
};

// What the command line decided about where one output goes, once, before any run reaches it:
// its name and how it takes it. The engines and the output module only carry it out; what goes
// into it is each program's own.
struct OutputPlan {
  std::string path;  // as messages name it: "-" standard output, "" none (the sound card)
  Placement placement = Placement::follow;
  int dir_fd = -1;   // with create or replace: the open folder it goes in (borrowed)
  std::string leaf;  // and its entry there
  // With create, whether a name that another run took between the check and the commit is
  // replaced; else this run drops its output (taken() says so, and the caller what it means).
  bool replace_if_taken = false;
  long long mtime_sec = -1;  // with --keep-time: the time the output takes, or -1
  long mtime_nsec = 0;
  bool verbose = false;  // say which temporary files of other runs were left, and why
  bool standard_output() const { return path == "-"; }
};

// The output as the engines see it. The programs write to a NamedOutput; tests may give an
// engine any other stream.
class Output {
 public:
  virtual ~Output() = default;

  // What the output is to be.
  virtual const OutputPlan& plan() const = 0;
  // The name that messages give the output.
  const char* name() const { return plan().path.c_str(); }

  // False, after saying so, when the output is the file that `input` reads: writing it would
  // destroy the input.
  virtual bool differs_from(std::FILE* input) = 0;

  // Looks at what the output's name means before any work, as open() will (its folder, a link
  // or file there that may not be followed or replaced), and says what open() would say. False
  // when open() would fail so; true when it may succeed.
  virtual bool check() { return true; }

  // Opens the stream to write. Null after saying why it cannot be opened.
  virtual std::FILE* open() = 0;

  // Flushes the stream and closes it (standard output only when it is owned). Returns 0, or
  // the errno of the first failure, an earlier failed write included. Says nothing.
  virtual int close() = 0;

  // After a successful close: the output is complete and is put at its name. False after
  // saying why it could not be, or, when another run took the name first, quietly (taken()
  // then says so; what that means is the caller's to say).
  virtual bool commit() = 0;
  virtual bool taken() const { return false; }

  // The run failed: closes the stream unchecked if it is still open and takes back what the
  // run made of the output, never what was at its name before.
  virtual void abandon() = 0;
};

// Whether standard output ("-") is closed at the end of the run or left open for the caller.
enum class StandardOutput { borrowed, owned };

// The output a plan names: a path the program was given ("-": standard output), or an entry of
// an open folder. What goes wrong is said through `reporter`.
class NamedOutput final : public Output {
 public:
  NamedOutput(OutputPlan plan, Reporter& reporter,
              StandardOutput standard = StandardOutput::borrowed,
              StreamBuffer buffer = StreamBuffer::standard);
  ~NamedOutput() override;
  NamedOutput(const NamedOutput&) = delete;
  NamedOutput& operator=(const NamedOutput&) = delete;

  const OutputPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE* input) override;
  bool check() override;
  std::FILE* open() override;
  int close() override;
  bool commit() override;
  void abandon() override;
  bool taken() const override { return taken_; }
  // With --keep-time: the warning said when the output's folder kept no time the run set, or
  // "" (said once for each folder).
  const std::string& time_warning() const { return time_warning_; }

 private:
  void check_time_kept();
  bool name_taken();
  bool resolve();
  std::FILE* open_directly();
  int create_temporary();
  bool place_unnamed();
  bool place_named();
  int rename_over(const char* temp, const char* leaf);
  void forget_temporary();
  void remove_stale_temporaries();
  void remove_if_stale(const char* name, time_t now);

  OutputPlan plan_;
  Reporter& reporter_;
  std::string leaf_;    // the entry in dir_ that the output becomes
  std::string folder_;  // dir_ as a path, when resolve found it
  StandardOutput standard_ = StandardOutput::borrowed;
  StreamBuffer buffer_;
  int dir_ = -1;             // the folder of the output
  bool owns_dir_ = false;    // dir_ was opened here
  bool direct_ = false;      // written under its own name (standard output, devices, FIFOs)
  bool replacing_ = false;   // a regular file is at the name: the output takes its mode
  struct stat replaced_ {};  // that file
  StreamHandle stream_;
  int temporary_ = -1;     // a descriptor of the temporary file, kept past the stream's close
  std::string temp_name_;  // its name in dir_; empty while it has none
  bool committed_ = false;
  bool taken_ = false;  // another run took the name first; this output was dropped
  std::string time_warning_;
};

// Opens the folder `path` (O_PATH), walking it one name at a time from "/" or the current
// folder, as the kernel would, but following a link only where the shared-folder rule lets
// it: in a folder that is sticky and writable by all, only a link of the folder's owner or of
// this process's user. Sets `real` to the folder's path with its links resolved, as realpath()
// gives it. Returns the descriptor, or -1 with errno set; a link that the rule refuses gives
// EACCES with its path (as the walk reached it) in `refused`.
int open_folder_walked(const std::string& path, std::string& real, std::string& refused);

// Whether the entry `entry` of the folder `dir` may be followed (a link) or replaced (a file)
// by this process: always, unless the folder is shared (sticky and writable by all, as /tmp
// is), where only entries of the folder's owner or of this process's user may, as the kernel's
// link protections would have it.
bool owned_as_the_kernel_wants(const struct stat& dir, const struct stat& entry);

// On the signals whose default action ends the process (INT, TERM, HUP, QUIT, ALRM, USR1, USR2,
// XCPU, VTALRM, PROF, PIPE, PWR, SYS, TRAP, ABRT, STKFLT and the real-time signals; those
// ignored when the program started stay ignored, and SEGV, BUS, FPE and ILL keep their
// default): removes the temporary file of the output in progress, then ends the process by
// the same signal. A file-size limit (SIGXFSZ) is ignored so that the write fails with EFBIG
// and the run says so.
// Called by the outputs themselves when they first make a named temporary file; a program sets
// up only the part below at its start.
void clean_up_output_on_signals();
// Has a file-size limit fail the write (EFBIG), which the run reports, instead of ending the
// process (SIGXFSZ ignored).
void fail_writes_past_the_size_limit();
// The set of those signals.
sigset_t handled_signals();

// Whether temporary files may be unnamed (O_TMPFILE) where the system offers them; true unless
// a test asks for the named fallback.
void allow_unnamed_temporary_files(bool allowed);
