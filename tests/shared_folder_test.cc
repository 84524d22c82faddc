// SPDX-License-Identifier: BSD-3-Clause
// Outputs where others write: in a shared folder (sticky and writable by all, as /tmp) a link
// or a file that another user planted is neither followed nor replaced, whatever the kernel's
// own setting; and a folder where no temporary file can be made fails the run before anything
// is written, never writing the old file in place. The other user is `nobody`, reached with
// setpriv from root; where the tests do not run as root they skip, saying so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

#include "program_support.h"

namespace {

constexpr const char* NOBODY[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// Runs `program` with `args` as the user nobody.
RunResult run_as_nobody(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all(std::begin(NOBODY), std::end(NOBODY));
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", all);
}

// Whether the tests can run the programs as nobody: as root, with setpriv, and with the
// programs in folders that nobody may enter.
bool can_be_nobody() {
  return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0 &&
         run_as_nobody(voxpack(), {"--version"}).status == 0 &&
         run_as_nobody(voxunpack(), {"--version"}).status == 0;
}

// A folder sticky and writable by all, as /tmp is, in `dir` (opened to others): its path, or ""
// when it cannot be made.
std::string shared_folder(const TempDir& dir) {
  const std::string sticky = dir.path("sticky");
  const bool made = chmod(dir.root().c_str(), 0755) == 0 && mkdir(sticky.c_str(), 0755) == 0 &&
                    chmod(sticky.c_str(), 01777) == 0;
  return made ? sticky : std::string();
}

struct Program {
  const char* name;
  bool encoder;
  const char* suffix;
};

// How a test's name shows the case: by its program.
void PrintTo(const Program& c, std::ostream* out) { *out << c.name; }

class SharedFolder : public ::testing::TestWithParam<Program> {};

TEST_P(SharedFolder, AnotherUsersLinkOrFileIsNeitherFollowedNorReplaced) {
  if (!can_be_nobody()) {
    GTEST_SKIP() << "needs root, setpriv and programs that nobody may run, to plant files as "
                    "nobody";
  }
  const Program& p = GetParam();
  TempDir dir;
  const std::string sticky = shared_folder(dir);
  ASSERT_FALSE(sticky.empty());
  write_file(dir.path("important.txt"), "root's own");
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  const std::string input = p.encoder ? sample_wav() : dir.path("in.spx");
  const std::string program = p.encoder ? voxpack() : voxunpack();

  const std::string link = sticky + "/report" + p.suffix;
  const std::string planted = sticky + "/planted" + p.suffix;
  ASSERT_EQ(run_as_nobody("/bin/ln", {"-s", dir.path("important.txt"), link}).status, 0);
  ASSERT_EQ(run_as_nobody("/bin/sh", {"-c", "umask 0; echo theirs > " + planted}).status, 0);

  const RunResult through_link = run(program, {"--quiet", input, link});
  EXPECT_EQ(through_link.status, 1);
  EXPECT_EQ(
      through_link.err,
      "Error: " + link + " is another user's link in a shared folder; refusing to follow it\n");
  EXPECT_EQ(read_file(dir.path("important.txt")), "root's own");

  const RunResult over_file = run(program, {"--quiet", input, planted});
  EXPECT_EQ(over_file.status, 1);
  EXPECT_EQ(
      over_file.err,
      "Error: " + planted + " is another user's file in a shared folder; refusing to replace it\n");
  EXPECT_EQ(read_file(planted), "theirs\n");
  EXPECT_EQ(entries(sticky), (std::set<std::string>{"report" + std::string(p.suffix),
                                                    "planted" + std::string(p.suffix)}));

  // A file of the folder's owner (root here) is replaced as anywhere else, and a new name made.
  write_file(sticky + "/mine" + p.suffix, "old");
  EXPECT_EQ(run(program, {"--quiet", input, sticky + "/mine" + p.suffix}).status, 0);
  EXPECT_NE(read_file(sticky + "/mine" + p.suffix), "old");
  EXPECT_EQ(run(program, {"--quiet", input, sticky + "/new" + p.suffix}).status, 0);
}

// The rule holds for every folder of the path, not only for the output's own name.
TEST_P(SharedFolder, AnotherUsersLinkAtAFolderOfThePathIsNotFollowed) {
  if (!can_be_nobody()) {
    GTEST_SKIP() << "needs root, setpriv and programs that nobody may run, to plant links as "
                    "nobody";
  }
  const Program& p = GetParam();
  TempDir dir;
  const std::string sticky = shared_folder(dir);
  ASSERT_FALSE(sticky.empty());
  const std::string priv = dir.path("private");  // root's, closed to others
  ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((priv + "/inner").c_str(), 0700), 0);
  const std::string keep = std::string("keep") + p.suffix;
  write_file(priv + "/" + keep, "root's own");
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  const std::string input = p.encoder ? sample_wav() : dir.path("in.spx");
  const std::string program = p.encoder ? voxpack() : voxunpack();
  ASSERT_EQ(run_as_nobody("/bin/ln", {"-s", priv, sticky + "/box"}).status, 0);
  const std::string refusal =
      "Error: " + sticky +
      "/box is another user's link in a shared folder; refusing to follow it\n";
  for (const std::string& out :
       {sticky + "/box/" + keep, sticky + "/box/new" + p.suffix,
        sticky + "/box/inner/new" + p.suffix, sticky + "/../sticky/box/./" + keep}) {
    SCOPED_TRACE(out);
    const RunResult r = run(program, {"--quiet", input, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
  }
  if (!p.encoder) {
    for (const std::string& folder : {sticky + "/box", sticky + "/box/inner"}) {
      const RunResult batch = run(program, {"--quiet", "--output-dir", folder, input});
      EXPECT_EQ(batch.status, 1);
      EXPECT_EQ(batch.err, refusal);
    }
  }
  EXPECT_EQ(read_file(priv + "/" + keep), "root's own");
  EXPECT_EQ(entries(priv), (std::set<std::string>{keep, "inner"}));
  EXPECT_TRUE(entries(priv + "/inner").empty());

  // The folder's owner's link, and this user's, are followed as anywhere else.
  ASSERT_EQ(symlink(priv.c_str(), (sticky + "/mine").c_str()), 0);
  const RunResult followed = run(program, {"--quiet", input, sticky + "/mine/inner/x" + p.suffix});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(entries(priv + "/inner"), std::set<std::string>{"x" + std::string(p.suffix)});
}

// A file that another user puts at the name while the run works is not replaced when the run
// commits: the run holds on a FIFO input, open, until the file is planted. The input's last
// bytes come only after it: an encoder reading a WAV ends where its header says the samples
// end, without waiting for the end of the FIFO.
TEST_P(SharedFolder, AFilePlantedWhileTheRunWorksIsNotReplaced) {
  if (!can_be_nobody()) {
    GTEST_SKIP() << "needs root, setpriv and programs that nobody may run, to plant a file as "
                    "nobody";
  }
  const Program& p = GetParam();
  TempDir dir;
  const std::string sticky = shared_folder(dir);
  ASSERT_FALSE(sticky.empty());
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  const std::string input = p.encoder ? sample_wav() : dir.path("in.spx");
  const std::string fifo = dir.path("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = sticky + "/out" + p.suffix;
  const std::string program = p.encoder ? voxpack() : voxunpack();
  // The run's output is open (its temporary file in the folder) before the file is planted.
  const std::string script =
      "\"$1\" --quiet \"$2\" \"$3\" 2> \"$5/err\" & pid=$!; exec 3> \"$2\"; "
      "size=$(wc -c < \"$4\"); head -c $((size - 64)) \"$4\" >&3; "
      "n=0; until ls -l /proc/$pid/fd 2>/dev/null | grep -q \"$6\"; do n=$((n+1)); "
      "[ $n -lt 1000 ] || exit 9; sleep 0.01; done; "
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c "
      "'umask 0; echo theirs > \"$0\"' \"$3\"; tail -c 64 \"$4\" >&3; exec 3>&-; status=0; "
      "wait $pid || status=$?; "
      "echo $status";
  const RunResult r =
      run("/bin/sh", {"-c", script, "sh", program, fifo, out, input, dir.root(), sticky});
  EXPECT_EQ(r.out, "1\n") << read_file(dir.path("err"));
  EXPECT_EQ(
      read_file(dir.path("err")),
      "Error: " + out + " is another user's file in a shared folder; refusing to replace it\n");
  EXPECT_EQ(read_file(out), "theirs\n");
  EXPECT_EQ(entries(sticky), std::set<std::string>{"out" + std::string(p.suffix)});
}

// A batch says that another user's file is never replaced, and advises no option that would
// then refuse it: not --skip-existing, not --force.
TEST(SharedFolderBatch, AnotherUsersFileIsRefusedWithoutAdviceThatCannotHelp) {
  if (!can_be_nobody()) {
    GTEST_SKIP() << "needs root, setpriv and programs that nobody may run, to plant a file as "
                    "nobody";
  }
  TempDir dir;
  const std::string sticky = shared_folder(dir);
  ASSERT_FALSE(sticky.empty());
  write_file(dir.path("m.spx"), encode_file(sample_wav()));
  const std::string out = sticky + "/m.wav";
  ASSERT_EQ(run_as_nobody("/bin/sh", {"-c", "umask 0; echo theirs > " + out}).status, 0);
  const std::string refusal =
      out + " is another user's file in a shared folder; refusing to replace it";
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--force"}, {"--skip-existing"}}) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    for (const char* a : {"--output-dir", "SHARED", "M"}) args.push_back(a);
    args[args.size() - 2] = sticky;
    args.back() = dir.path("m.spx");
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.path("m.spx") + ": Error: " + refusal + "\n");
    args.insert(args.begin(), "--dry-run");
    const RunResult dry = run(voxunpack(), args);
    EXPECT_EQ(dry.out, "fail " + dir.path("m.spx") + ": " + refusal + "\n");
  }
  EXPECT_EQ(read_file(out), "theirs\n");
}

TEST_P(SharedFolder, AFolderWithoutRoomForATemporaryFileLeavesTheOldFile) {
  if (!can_be_nobody()) {
    GTEST_SKIP() << "needs root, setpriv and programs that nobody may run, to run as a user the "
                    "folder refuses";
  }
  const Program& p = GetParam();
  TempDir dir;
  ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
  const std::string locked = dir.path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);  // root's: nobody may not add to it
  const std::string out = locked + "/x" + p.suffix;
  write_file(out, "the old output");
  ASSERT_EQ(chmod(out.c_str(), 0666), 0);  // but may write the file
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  write_file(dir.path("in.wav"), read_file(sample_wav()));  // the source tree may be closed
  ASSERT_EQ(chmod(dir.path("in.spx").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.path("in.wav").c_str(), 0644), 0);
  const std::string input = p.encoder ? dir.path("in.wav") : dir.path("in.spx");

  const RunResult r = run_as_nobody(p.encoder ? voxpack() : voxunpack(), {"--quiet", input, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot write a temporary file in " + locked + ": Permission denied; " +
                       out + " is unchanged\n");
  EXPECT_EQ(read_file(out), "the old output");
  EXPECT_EQ(entries(locked), std::set<std::string>{"x" + std::string(p.suffix)});
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SharedFolder,
                         ::testing::Values(Program{"encoder", true, ".spx"},
                                           Program{"decoder", false, ".wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Makes `path` a minute and a half old.
void age(const std::string& path) {
  timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 90;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A run killed between naming its temporary file and renaming it (SIGKILL injected at the
// rename) leaves the file; the next run that writes into that folder removes it, and every
// temporary file that is young or whose lock a live run holds stays.
TEST(LeftoverTemporaryFiles, AreRemovedByTheNextRunUnlessARunStillHoldsThem) {
  TempDir dir;
  TempDir logs;  // strace's, apart from the folder whose entries are counted
  write_file(dir.path("in.spx"), encode_file(sample_wav()));
  write_file(dir.path("x.wav"), "the old output");
  if (access("/usr/bin/strace", X_OK) == 0) {
    const RunResult killed =
        run("/usr/bin/strace", {"-f", "-o", logs.path("strace.log"), "-e",
                                "inject=rename,renameat,renameat2:signal=SIGKILL", voxunpack(),
                                "--quiet", dir.path("in.spx"), dir.path("x.wav")});
    EXPECT_NE(killed.status, 0);
    EXPECT_EQ(read_file(dir.path("x.wav")), "the old output");
    std::set<std::string> left = entries(dir.root());
    left.erase("in.spx");
    left.erase("x.wav");
    ASSERT_EQ(left.size(), 1u) << "the window between the link and the rename";
    EXPECT_EQ(left.begin()->substr(0, 7), ".x.wav.");
    age(dir.path(*left.begin()));
  } else {
    std::fprintf(stderr, "no strace: a planted file stands for the killed run's\n");
    write_file(dir.path(".x.wav.aaaaaa.voxpart"), "cut");
    age(dir.path(".x.wav.aaaaaa.voxpart"));
  }
  write_file(dir.path(".young.wav.bbbbbb.voxpart"), "a run that has just begun");
  write_file(dir.path(".held.wav.cccccc.voxpart"), "a live run's");
  age(dir.path(".held.wav.cccccc.voxpart"));
  write_file(dir.path("old.voxpart"), "not a temporary name");
  age(dir.path("old.voxpart"));
  const int held = open(dir.path(".held.wav.cccccc.voxpart").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const RunResult next = run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("y.wav")});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(entries(dir.root()),
            (std::set<std::string>{"in.spx", "x.wav", "y.wav", ".young.wav.bbbbbb.voxpart",
                                   ".held.wav.cccccc.voxpart", "old.voxpart"}));
  close(held);
}

// A signal that comes while the output is linked or renamed into place (raised from inside
// that call, where the run holds signals back) ends the run by it with no temporary file left:
// the output is the old one or the whole new one.
TEST(LeftoverTemporaryFiles, NoneIsLeftByASignalDuringTheLinkOrTheRename) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  TempDir logs;
  const Bytes stream = encode_file(sample_wav());
  write_file(dir.path("in.spx"), stream);
  const Bytes whole = decoded(stream);
  RunOptions traced;
  traced.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run under ptrace
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    std::remove(dir.path("x.raw").c_str());
    if (replacing) write_file(dir.path("x.raw"), "the old output");
    const RunResult r = run("/usr/bin/strace",
                            {"-f", "-o", logs.path("strace.log"), "-e",
                             "inject=linkat,rename,renameat,renameat2:signal=SIGTERM", voxunpack(),
                             "--quiet", dir.path("in.spx"), dir.path("x.raw")},
                            traced);
    EXPECT_NE(r.status, 0) << "ended by the signal";
    EXPECT_EQ(entries(dir.root()), (std::set<std::string>{"in.spx", "x.raw"}))
        << "no temporary file";
    const Bytes out = read_file(dir.path("x.raw"));
    EXPECT_TRUE(out == whole || (replacing && out == "the old output")) << out.size();
  }
}

// A temporary name that is taken already is never opened over: the name is created
// exclusively, the other run's file stays as it was, and the output is made under another.
TEST(LeftoverTemporaryFiles, ATakenTemporaryNameIsNeverOpenedOver) {
  TempDir dir;
  const Bytes stream = encode_file(sample_wav());
  write_file(dir.path("in.spx"), stream);
  RunOptions planted;
  planted.env = {std::string("LD_PRELOAD=") + NO_LINKS_SHIM,
                 "ASAN_OPTIONS=verify_asan_link_order=0", "VOX_SHIM_PLANT_TEMP=1"};
  const RunResult r = run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("x.raw")}, planted);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path("x.raw")) == decoded(stream));
  std::set<std::string> left = entries(dir.root());
  left.erase("in.spx");
  left.erase("x.raw");
  ASSERT_EQ(left.size(), 1u) << "the other run's file";
  EXPECT_EQ(left.begin()->rfind(".x.raw.", 0), 0u);
  EXPECT_EQ(read_file(dir.path(*left.begin())), "another run's");
}

// A live run's temporary file is never swept, however old it looks: a run blocked on its
// input (a FIFO) holds its named temporary file while another run sweeps the folder, then
// finishes its output whole.
TEST(LeftoverTemporaryFiles, ALiveRunsFileSurvivesAnotherRunsSweep) {
  TempDir dir;
  const Bytes stream = encode_file(sample_wav());
  write_file(dir.path("in.spx"), stream);
  ASSERT_EQ(mkfifo(dir.path("slow").c_str(), 0600), 0);
  // The live run: named temporary files (as on FAT), its input a FIFO that gives half of it.
  const std::string program = voxunpack();
  const std::string out = dir.path("live.raw");
  const std::string fifo = dir.path("slow");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LD_PRELOAD", NO_LINKS_SHIM, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    execl(program.c_str(), program.c_str(), "--quiet", fifo.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, stream.data(), 39 * 100), 39 * 100);
  std::string temporary;
  for (int i = 0; i < 5000 && temporary.empty(); ++i) {
    for (const std::string& name : entries(dir.root()))
      if (name.rfind(".live.raw.", 0) == 0) temporary = name;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(temporary.empty()) << "the live run's temporary file";
  age(dir.path(temporary));  // older than any sweep spares
  const RunResult sweep = run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("y.raw")});
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_TRUE(entries(dir.root()).count(temporary)) << "not swept while its run holds it";
  ASSERT_EQ(write(writer, stream.data() + 39 * 100, stream.size() - 39 * 100),
            static_cast<ssize_t>(stream.size() - 39 * 100));
  close(writer);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_file(out) == decoded(stream)) << "whole";
  EXPECT_EQ(entries(dir.root()), (std::set<std::string>{"in.spx", "live.raw", "slow", "y.raw"}));
}

}  // namespace

namespace {

// Runs the decoder with `args` as if every filesystem were FAT on a FUSE mount.
RunResult run_as_on_fat(const std::vector<std::string>& args) {
  RunOptions options;
  options.env = {std::string("LD_PRELOAD=") + NO_LINKS_SHIM,
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  return run(voxunpack(), args, options);
}

// A folder that keeps no time a program sets: --keep-time says so once, as a record's warning
// too, and --skip-existing still passes over the outputs, judged by their content.
TEST(Filesystems, AFolderThatKeepsNoTimesIsSaidOnceAndItsOutputsAreNotRedone) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  const Bytes stream = encode_file(sample_wav());
  for (const char* name : {"rec1.spx", "rec2.spx"}) {
    write_file(dir.path(name), stream);
    const struct timespec times[2] = {{1551514500, 0}, {1551514500, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path(name).c_str(), times, 0), 0);
  }
  RunOptions options;
  options.env = {std::string("LD_PRELOAD=") + NO_LINKS_SHIM, "VOX_SHIM_NO_TIMES=1",
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  const std::vector<std::string> args = {
      "--quiet",      "--keep-time",   "--skip-existing",    "--json",
      "--output-dir", dir.path("out"), dir.path("rec1.spx"), dir.path("rec2.spx")};
  const RunResult r = run(voxunpack(), args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning =
      dir.path("out") +
      " keeps no file times that programs set; its outputs are dated by the "
      "filesystem";
  EXPECT_EQ(r.err, dir.path("rec1.spx") + ": Warning: " + warning + "\n");
  const std::size_t first = r.out.find('\n');
  EXPECT_NE(r.out.substr(0, first).find(", \"warning\": \"" + warning + "\"}"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(first).find("warning"), std::string::npos) << "said once";
  const RunResult again = run(voxunpack(), args, options);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_NE(again.out.find("\"reason\": \"whole\""), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("converted"), std::string::npos) << again.out;
}

// Where there are no unnamed files, no RENAME_NOREPLACE and no hard links, new outputs are
// made all the same (a look at the name, then a rename), replaced ones too, and names that
// differ only in case clash in a batch.
TEST(Filesystems, WithoutUnnamedFilesLinksOrNoReplaceOutputsAreMadeAndReplaced) {
  TempDir dir;
  const Bytes stream = encode_file(sample_wav());
  ASSERT_EQ(mkdir(dir.path("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  for (const char* name : {"A.spx", "a.spx", "b.spx"}) write_file(dir.path("in/") + name, stream);
  const Bytes expected = decoded(stream);

  const RunResult batch = run_as_on_fat(
      {"--quiet", "--output-dir", dir.path("out"), dir.path("in/A.spx"), dir.path("in/b.spx")});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(entries(dir.path("out")), (std::set<std::string>{"A.wav", "b.wav"}));
  EXPECT_EQ(read_file(dir.path("out/b.wav")).substr(44), expected);

  const RunResult again =
      run_as_on_fat({"--quiet", "--force", "--output-dir", dir.path("out"), dir.path("in/b.spx")});
  EXPECT_EQ(again.status, 0) << again.err;
  const RunResult single = run_as_on_fat({"--quiet", dir.path("in/b.spx"), dir.path("out/c.raw")});
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(read_file(dir.path("out/c.raw")), expected);
  EXPECT_EQ(entries(dir.path("out")), (std::set<std::string>{"A.wav", "b.wav", "c.raw"}))
      << "no temporary file left";

  // A.spx and a.spx are one name on FAT, so a clash anywhere.
  ASSERT_EQ(mkdir(dir.path("cased").c_str(), 0755), 0);
  const RunResult cased = run(voxunpack(), {"--quiet", "--output-dir", dir.path("cased"),
                                            dir.path("in/A.spx"), dir.path("in/a.spx")});
  EXPECT_EQ(cased.status, 1);
  EXPECT_NE(cased.err.find("would both be written to " + dir.path("cased/a.wav") +
                           ", one name where case does not count (as on FAT)\n"),
            std::string::npos)
      << cased.err;
}

}  // namespace

namespace {

// The card itself: a FAT image mounted with fusefat, where the machine allows FUSE (root and
// /dev/fuse); elsewhere the test skips, saying so.
TEST(Filesystems, ABatchOntoAFatCardMakesEveryMessage) {
  TempDir dir;
  const std::string image = dir.path("card.img");
  const std::string card = dir.path("card");
  ASSERT_EQ(mkdir(card.c_str(), 0755), 0);
  if (access("/usr/bin/fusefat", X_OK) != 0 || access("/sbin/mkfs.vfat", X_OK) != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs fusefat, mkfs.vfat and /dev/fuse to mount a FAT image";
  }
  ASSERT_EQ(run("/usr/bin/truncate", {"-s", "16M", image}).status, 0);
  ASSERT_EQ(run("/sbin/mkfs.vfat", {image}).status, 0);
  if (run("/usr/bin/fusefat", {"-o", "rw+", image, card}).status != 0) {
    GTEST_SKIP() << "fusefat could not mount the image here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { run("/usr/bin/fusermount", {"-u", at}); }
  } unmount{card};

  const Bytes stream = encode_file(sample_wav());
  constexpr time_t MARCH_2019 = 1551514501;  // an odd second: FAT keeps the even one before it
  for (const char* name : {"rec1.spx", "rec2.spx"}) {
    write_file(dir.path(name), stream);
    const struct timespec times[2] = {{MARCH_2019, 0}, {MARCH_2019, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path(name).c_str(), times, 0), 0);
  }
  const RunResult batch = run(voxunpack(), {"--quiet", "--keep-time", "--output-dir", card,
                                            dir.path("rec1.spx"), dir.path("rec2.spx")});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "") << "the dates stick: no warning";
  for (const char* name : {"rec1.wav", "rec2.wav"}) {
    struct stat st {};
    ASSERT_EQ(stat((card + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, MARCH_2019 - 1) << name;
  }
  const RunResult again = run(voxunpack(), {"--keep-time", "--skip-existing", "--output-dir", card,
                                            dir.path("rec1.spx"), dir.path("rec2.spx")});
  EXPECT_EQ(again.err.find("Decoding"), std::string::npos) << again.err;
  const RunResult replaced =
      run(voxunpack(), {"--quiet", "--force", "--output-dir", card, dir.path("rec1.spx")});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const RunResult greeting = run(voxpack(), {"--quiet", sample_wav(), card + "/greeting.spx"});
  EXPECT_EQ(greeting.status, 0) << greeting.err;
  EXPECT_EQ(entries(card), (std::set<std::string>{"rec1.wav", "rec2.wav", "greeting.spx"}));
  EXPECT_EQ(read_file(card + "/rec2.wav").substr(44), decoded(stream));
}

}  // namespace
