// SPDX-License-Identifier: BSD-3-Clause
// An output's name and place: the check that an output is not the file a run reads, how an
// output takes its name, and what a signal leaves.
#include "platform/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "unit_support.h"

namespace {

// The check is made against the open stream, not against a spelling of the name, so a symlink, a
// second hard link and a path through "/./" all have to be recognised as the same file. Each case
// makes its own NamedOutput and never opens it for writing.
TEST(NamedOutput, RefusesTheFileTheInputIs) {
  TempDir dir;
  write_file(dir.path("in"), "input");
  write_file(dir.path("other"), "other");
  ASSERT_EQ(symlink(dir.path("in").c_str(), dir.path("soft").c_str()), 0);
  ASSERT_EQ(link(dir.path("in").c_str(), dir.path("hard").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.path("null").c_str()), 0);
  std::FILE* in = std::fopen(dir.path("in").c_str(), "rb");
  struct Case {
    std::string output;
    bool differs;
  };
  // A name that does not exist yet and an empty name have no file behind them that could be the
  // input, so both count as different and report nothing.
  const Case cases[] = {{dir.path("in"), false},   {dir.path("soft"), false},
                        {dir.path("hard"), false}, {dir.root() + "/./in", false},
                        {dir.path("other"), true}, {dir.path("absent"), true},
                        {dir.path("null"), true},  {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    NamedOutput output(plan_for(c.output), on_stderr());
    // A fresh capture for each case, so the text compared below is that of this one check.
    ReportCapture report;
    EXPECT_EQ(output.differs_from(in), c.differs);
    EXPECT_EQ(report.text(), c.differs ? ""
                                       : "Error: the output " + c.output +
                                             " is the input file; refusing to overwrite it\n");
  }
  std::fclose(in);
  std::FILE* null_input = std::fopen(dir.path("null").c_str(), "rb");
  // Input and output are the very same device here, so identity alone must not decide the answer.
  NamedOutput device(plan_for(dir.path("null")), on_stderr());
  EXPECT_TRUE(device.differs_from(null_input)) << "a device read and written is no conflict";
  std::fclose(null_input);
  // The checks above must not have truncated or written the input, whatever they answered.
  EXPECT_EQ(read_file(dir.path("in")), "input");
}

// Writes `text` through `output` and commits it; false when the commit failed.
bool write_and_commit(NamedOutput& output, const char* text) {
  // False also when the open or the close failed: the && means that a commit is tried only after a
  // close that returned 0.
  std::FILE* out = output.open();
  if (out == nullptr) return false;
  std::fputs(text, out);
  return output.close() == 0 && output.commit();
}

// Both kinds of temporary file: unnamed (O_TMPFILE) and the named fallback.
class Placing : public testing::TestWithParam<bool> {
 protected:
  // The setting belongs to the process and not to one output, so TearDown puts it back to true;
  // otherwise the "Named" runs would change the tests that come after them.
  void SetUp() override { allow_unnamed_temporary_files(GetParam()); }
  void TearDown() override { allow_unnamed_temporary_files(true); }
};

TEST_P(Placing, TheNameChangesOnlyAtTheCommit) {
  TempDir dir;
  write_file(dir.path("x.wav"), "old");
  // A mode that a newly created file would hardly get by itself: 0666 under the common umask 022
  // gives 0644. Finding 0604 after the commit therefore shows that the mode was carried over from
  // the old file.
  chmod(dir.path("x.wav").c_str(), 0604);
  {
    NamedOutput output(plan_for(dir.path("x.wav")), on_stderr());
    std::FILE* out = output.open();
    ASSERT_NE(out, nullptr);
    std::fputs("new", out);
    // The stream is closed before the name is looked at, so the new bytes are out of its buffer
    // and it is the commit alone that makes them appear at the name.
    ASSERT_EQ(output.close(), 0);
    EXPECT_EQ(read_file(dir.path("x.wav")), "old") << "nothing at the name before the commit";
    EXPECT_TRUE(output.commit());
  }
  EXPECT_EQ(read_file(dir.path("x.wav")), "new");
  struct stat st {};
  stat(dir.path("x.wav").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "the replaced file's mode";
  EXPECT_EQ(entries(dir.root()), std::set<std::string>{"x.wav"});

  // Giving up has to work both after a close and with the stream still open.
  for (const bool closed : {true, false}) {
    NamedOutput output(plan_for(dir.path("x.wav")), on_stderr());
    std::FILE* out = output.open();
    ASSERT_NE(out, nullptr);
    std::fputs("cut", out);
    if (closed) output.close();
    output.abandon();
    EXPECT_EQ(read_file(dir.path("x.wav")), "new");
    EXPECT_EQ(entries(dir.root()), std::set<std::string>{"x.wav"}) << "no temporary file left";
  }
  {
    // The block ends with the stream open, so the destructor has to do the tidying; y.wav must not
    // appear in the listing below.
    NamedOutput forgotten(plan_for(dir.path("y.wav")),
                          on_stderr());  // never committed: as if abandoned
    ASSERT_NE(forgotten.open(), nullptr);
  }
  EXPECT_EQ(entries(dir.root()), std::set<std::string>{"x.wav"});
}

TEST_P(Placing, ANewNameIsNeverTakenFromAnotherRun) {
  TempDir dir;
  // An O_PATH descriptor only marks the folder as a starting point for names relative to it. Both
  // this plan and the later one for link.wav carry its number, so it stays open until the last
  // commit is done.
  const int fd = open(dir.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string shown = dir.path("x.wav");
  OutputPlan plan = plan_for(shown);
  plan.placement = Placement::create;
  plan.dir_fd = fd;
  plan.leaf = "x.wav";
  NamedOutput first(plan, on_stderr());
  NamedOutput second(plan, on_stderr());
  std::FILE* a = first.open();
  std::FILE* b = second.open();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  std::fputs("first", a);
  std::fputs("second", b);
  // The second output commits first although it was opened last: the order of the commits decides
  // who gets the name, not the order of the opens.
  EXPECT_EQ(second.close(), 0);
  EXPECT_TRUE(second.commit());
  EXPECT_EQ(first.close(), 0);
  // Capturing starts just before the losing commit, so an empty text means that this commit itself
  // said nothing.
  ReportCapture report;
  EXPECT_FALSE(first.commit()) << "the name was taken meanwhile";
  EXPECT_TRUE(first.taken());
  EXPECT_EQ(report.text(), "") << "what a name taken means is the caller's to say";
  EXPECT_EQ(read_file(shown), "second");

  // A link at the name is replaced, its target untouched.
  write_file(dir.path("target"), "kept");
  ASSERT_EQ(symlink("target", dir.path("link.wav").c_str()), 0);
  OutputPlan over = plan_for(dir.path("link.wav"));
  // With replace and a leaf in the folder, the link itself gives way to a regular file. A plan
  // straight from plan_for writes through a link instead, as
  // FollowsALinkItIsGivenAndWritesDevicesDirectly checks.
  over.placement = Placement::replace;
  over.dir_fd = fd;
  over.leaf = "link.wav";
  NamedOutput over_link(over, on_stderr());
  EXPECT_TRUE(write_and_commit(over_link, "replaced"));
  struct stat st {};
  ASSERT_EQ(lstat(dir.path("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir.path("link.wav")), "replaced");
  EXPECT_EQ(read_file(dir.path("target")), "kept");
  // The output that lost the name is still in scope, so its temporary file must have gone by now
  // without help from its destructor.
  EXPECT_EQ(entries(dir.root()), (std::set<std::string>{"x.wav", "link.wav", "target"}));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, Placing, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

TEST(NamedOutput, FollowsALinkItIsGivenAndWritesDevicesDirectly) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.path("real").c_str(), 0755), 0);
  write_file(dir.path("real/x.wav"), "old");
  ASSERT_EQ(symlink("real/x.wav", dir.path("link.wav").c_str()), 0);
  NamedOutput through_link(plan_for(dir.path("link.wav")), on_stderr());
  EXPECT_TRUE(write_and_commit(through_link, "new"));
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(lstat(dir.path("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
  EXPECT_EQ(read_file(dir.path("real/x.wav")), "new");
  EXPECT_EQ(entries(dir.path("real")), std::set<std::string>{"x.wav"});

  // A device reached through a link of the test's own is written in place and never removed.
  ASSERT_EQ(symlink("/dev/null", dir.path("null.wav").c_str()), 0);
  {
    NamedOutput device(plan_for(dir.path("null.wav")), on_stderr());
    std::FILE* out = device.open();
    ASSERT_NE(out, nullptr);
    std::fputs("gone", out);
    device.abandon();
  }
  ASSERT_EQ(lstat(dir.path("null.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A read-only file is refused as writing it in place would be.
  if (geteuid() != 0) {
    // Root may write whatever the mode says, so this holds for other users only. Renaming over a
    // file needs write permission on the folder, not on the file, so mode 0444 would not stop a
    // replacement by itself: the open has to refuse.
    write_file(dir.path("ro.wav"), "ro");
    chmod(dir.path("ro.wav").c_str(), 0444);
    NamedOutput read_only(plan_for(dir.path("ro.wav")), on_stderr());
    ReportCapture report;
    EXPECT_EQ(read_only.open(), nullptr);
    EXPECT_EQ(report.text(), dir.path("ro.wav") + ": Permission denied\n");
  }
}

TEST(NamedOutput, ASignalTakesTheNamedTemporaryFileAwayAndEndsTheProcess) {
  // Every signal whose default ends the process: `2>&1 | head` sends SIGPIPE, a UPS SIGPWR.
  for (const int signal_number : {SIGTERM, SIGPIPE, SIGPWR, SIGABRT, SIGSYS, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    write_file(dir.path("x.wav"), "old");
    // The signal is meant to end the process, so it is raised in a child and the parent looks at
    // how that child died.
    const pid_t pid = fork();
    if (pid == 0) {
      clean_up_output_on_signals();
      // An unnamed file vanishes with its process anyway; only a named one needs the handler to
      // remove it.
      allow_unnamed_temporary_files(false);
      NamedOutput output(plan_for(dir.path("x.wav")), on_stderr());
      std::FILE* out = output.open();
      if (out == nullptr || entries(dir.root()).size() != 2) _exit(3);  // the named file is there
      std::fputs("cut", out);
      std::fflush(out);
      const rlimit no_core{0, 0};  // ABRT and SYS would dump one
      setrlimit(RLIMIT_CORE, &no_core);
      raise(signal_number);
      // Reached only if the signal did not end the child. _exit runs no destructors, so the
      // output's own tidying cannot hide a handler that did nothing.
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child must die of the signal itself, not exit after tidying up. An early _exit(3) would
    // show here as status 768, which is 3 * 256.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(entries(dir.root()), std::set<std::string>{"x.wav"});
    EXPECT_EQ(read_file(dir.path("x.wav")), "old");
  }
}

}  // namespace

namespace {

TEST(NamedOutput, AFolderOfMemoryUnderDevIsNoDevice) {
  // mkdtemp writes the final name over the X's, so this has to be an array that can be changed.
  char dir[] = "/dev/shm/voxtest-XXXXXX";
  if (access("/dev/shm", W_OK) != 0 || mkdtemp(dir) == nullptr) {
    GTEST_SKIP() << "no /dev/shm to write in";
  }
  const std::string path = std::string(dir) + "/x.wav";
  write_file(path, "old");
  struct stat before {};
  stat(path.c_str(), &before);
  {
    NamedOutput output(plan_for(path), on_stderr());
    std::FILE* out = output.open();
    ASSERT_NE(out, nullptr);
    std::fputs("cut", out);
    EXPECT_EQ(read_file(path), "old") << "written aside, not in place";
    output.abandon();
  }
  EXPECT_EQ(read_file(path), "old") << "a failed run leaves what was there";
  NamedOutput output(plan_for(path), on_stderr());
  EXPECT_TRUE(write_and_commit(output, "new"));
  struct stat after {};
  stat(path.c_str(), &after);
  EXPECT_EQ(read_file(path), "new");
  // The old file keeps its inode until the commit, while the new one already exists beside it, so
  // the two numbers must differ. Writing in place would have kept the number.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file put at the name";
  unlink(path.c_str());
  rmdir(dir);
}

// The signal handlers are set up when the first temporary name is about to exist, not before:
// then every signal whose default ends the process, the real-time ones up to SIGRTMAX included,
// takes the name away; SEGV, BUS, FPE and ILL keep what they had, and one ignored when the
// program started stays ignored.
TEST(NamedOutput, SetsUpItsSignalHandlersWithItsFirstNamedTemporaryFile) {
  TempDir dir;
  // Handlers and ignored signals last as long as the process, so all of this happens in a child,
  // which tells the parent by its exit status which check failed.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGUSR2, SIG_IGN);  // as whoever started the program may have it
    auto handler_of = [](int s) {
      struct sigaction current {};
      // With a null new action, sigaction only reads the current one.
      sigaction(s, nullptr, &current);
      return current.sa_handler;
    };
    if (handler_of(SIGTERM) != SIG_DFL) _exit(2);
    // SEGV and the like keep whatever they had (the default, or a sanitizer's).
    const int UNTOUCHED[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    std::vector<void (*)(int)> before;
    for (const int s : UNTOUCHED) before.push_back(handler_of(s));
    allow_unnamed_temporary_files(false);
    NamedOutput output(plan_for(dir.path("x.wav")), on_stderr());
    if (output.open() == nullptr) _exit(3);
    // The handler found for SIGTERM is the reference that the other signals are compared with.
    const auto cleanup = handler_of(SIGTERM);
    if (cleanup == SIG_DFL || cleanup == SIG_IGN) _exit(4);
    for (const int s : {SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU, SIGVTALRM, SIGPROF,
                        SIGPIPE, SIGPWR, SIGSYS, SIGTRAP, SIGABRT, SIGSTKFLT}) {
      // The status names the signal: SIGHUP is 1 and gives 11, SIGPIPE is 13 and gives 23.
      if (handler_of(s) != cleanup) _exit(10 + s);
    }
    // SIGRTMIN and SIGRTMAX are values the C library gives at run time, so the range is walked in
    // a loop.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
      if (handler_of(s) != cleanup) _exit(100);
    }
    for (std::size_t k = 0; k < before.size(); ++k) {
      if (handler_of(UNTOUCHED[k]) != before[k]) _exit(101);
    }
    if (handler_of(SIGUSR2) != SIG_IGN) _exit(102);
    // While SIGXFSZ is ignored, a write past the file size limit fails with EFBIG instead of
    // ending the process.
    if (handler_of(SIGXFSZ) != SIG_IGN) _exit(103);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit status means something only if the child exited by itself, so that is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

}  // namespace
