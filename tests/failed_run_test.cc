// SPDX-License-Identifier: BSD-3-Clause
// Nothing lost, nothing half-written: standard output that is the input file is refused, and a
// run that fails, is interrupted or is killed leaves what was at its output's name as it was,
// for both programs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "program_support.h"

namespace {

TEST(FailedRuns, StandardOutputThatIsTheInputIsRefused) {
  TempDir dir;
  const Bytes wav = read_file(sample_wav());
  const Bytes spx = read_file(golden_dir() + "/default.spx");
  write_file(dir.path("y.wav"), wav);
  write_file(dir.path("y.spx"), spx);
  struct Case {
    std::string command;  // run by sh with $0 the encoder, $1 the decoder, $2 the folder
    std::string file;
    Bytes content;
  };
  const Case cases[] = {
      {"\"$1\" --quiet \"$2/y.spx\" - >> \"$2/y.spx\"", "y.spx", spx},
      {"\"$1\" --quiet - - < \"$2/y.spx\" >> \"$2/y.spx\"", "y.spx", spx},
      {"\"$1\" --quiet --wav - - < \"$2/y.spx\" 1<> \"$2/y.spx\"", "y.spx", spx},
      {"\"$0\" --quiet - - < \"$2/y.wav\" 1<> \"$2/y.wav\"", "y.wav", wav},
      {"\"$0\" --quiet \"$2/y.wav\" - >> \"$2/y.wav\"", "y.wav", wav},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = run("/bin/sh", {"-c", c.command, voxpack(), voxunpack(), dir.root()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: standard output is the input file; refusing to overwrite it\n");
    EXPECT_TRUE(read_file(dir.path(c.file)) == c.content) << "the input is unchanged";
  }
  // Another file on standard output is no conflict.
  const RunResult other =
      run("/bin/sh", {"-c", "\"$0\" --quiet \"$1/y.wav\" - > \"$1/z.spx\"", voxpack(), dir.root()});
  EXPECT_EQ(other.status, 0) << other.err;
}

// A good output from an earlier run, which a failed run must leave exactly as it was.
const Bytes EARLIER = "an earlier output";
void plant(const std::string& path) { write_file(path, EARLIER); }

TEST(FailedRuns, LeaveTheEarlierOutputAsItWas) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  write_file(dir.path("in.raw"), tone(80000));  // 10 s: 19,500 bytes of stream
  write_file(dir.path("in.spx"), read_file(golden_dir() + "/default.spx"));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string output;  // in out/
    RunOptions options;
    std::string err_end;  // how the error message ends
  };
  RunOptions small;  // a disk that fills after 4000 bytes
  small.file_size_limit = 4000;
  const std::string out = dir.path("out/");
  const Case cases[] = {
      {voxunpack(),
       {"--quiet", dir.root(), out + "dir.wav"},
       "dir.wav",
       {},
       "Error: cannot read " + dir.root() + ": Is a directory\n"},
      {voxpack(), {dir.root(), out + "dir.spx"}, "dir.spx", {}, ": Is a directory\n"},
      {voxpack(),
       {"--nframes", "7", dir.path("in.raw"), out + "long.spx"},
       "long.spx",
       {},
       "use fewer frames per record\n"},
      {voxpack(), {dir.path("in.raw"), out + "full.spx"}, "full.spx", small, ": File too large\n"},
      {voxunpack(),
       {dir.path("in.spx"), out + "full.wav"},
       "full.wav",
       small,
       ": File too large\n"},
      {voxunpack(),
       {dir.path("in.spx"), out + "full.raw"},
       "full.raw",
       small,
       ": File too large\n"},
      {voxunpack(), {dir.path("missing.spx"), out + "kept.wav"}, "kept.wav", {}, "directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    for (const bool earlier : {true, false}) {
      if (earlier) plant(out + c.output);
      const RunResult r = run(c.program, c.args, c.options);
      EXPECT_EQ(r.status, 1);
      ASSERT_GE(r.err.size(), c.err_end.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end);
      if (earlier) {
        EXPECT_EQ(read_file(out + c.output), EARLIER) << "the earlier output is intact";
        EXPECT_EQ(entries(out), std::set<std::string>{c.output}) << "and nothing else is left";
        unlink((out + c.output).c_str());
      } else {
        EXPECT_TRUE(entries(out).empty()) << "no output at all";
      }
    }
  }
  // The decoder says what a folder input is after its announcement, as before.
  EXPECT_EQ(run(voxunpack(), {dir.root(), out + "dir.wav"}).err,
            "Decoding 8000 Hz audio using narrowband mode (mono)\nError: cannot read " +
                dir.root() + ": Is a directory\n");

  // What is no regular file is written in place and never removed: a link to a device made by
  // the test, and standard output (redirected to a file) reached through /dev/fd/1.
  ASSERT_EQ(symlink("/dev/full", dir.path("device.wav").c_str()), 0);
  EXPECT_EQ(run(voxunpack(), {dir.path("in.spx"), dir.path("device.wav")}).status, 1);
  ASSERT_EQ(symlink("/dev/full", dir.path("device.spx").c_str()), 0);
  EXPECT_EQ(run(voxpack(), {dir.path("in.raw"), dir.path("device.spx")}).status, 1);
  for (const std::string& program : {voxpack(), voxunpack()}) {
    RunOptions redirected = small;
    redirected.stdout_path = dir.path("stdout.out");
    const std::string input = program == voxpack() ? "in.raw" : "in.spx";
    EXPECT_EQ(run(program, {dir.path(input), "/dev/fd/1"}, redirected).status, 1);
    EXPECT_EQ(run(program, {dir.path(input), "-"}, redirected).status, 1);
    EXPECT_GT(read_file(dir.path("stdout.out")).size(), 0u) << "written in place";
  }
  struct stat st {};
  EXPECT_EQ(lstat(dir.path("device.wav").c_str(), &st), 0) << "a device is never removed";
  EXPECT_EQ(lstat(dir.path("device.spx").c_str(), &st), 0) << "a device is never removed";
}

TEST(FailedRuns, ASucceedingRunReplacesTheOutputKeepingItsMode) {
  TempDir dir;
  write_file(dir.path("in.spx"), read_file(golden_dir() + "/default.spx"));
  const Bytes expected = read_file(golden_dir() + "/default.wav");
  plant(dir.path("out.wav"));
  ASSERT_EQ(chmod(dir.path("out.wav").c_str(), 0640), 0);
  ASSERT_EQ(link(dir.path("out.wav").c_str(), dir.path("snapshot.wav").c_str()), 0);
  // A link the user names is followed: the file it leads to is replaced, the link stays.
  ASSERT_EQ(symlink("out.wav", dir.path("link.wav").c_str()), 0);
  EXPECT_EQ(run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("link.wav")}).status, 0);
  EXPECT_TRUE(read_file(dir.path("out.wav")) == expected);
  struct stat st {};
  ASSERT_EQ(lstat(dir.path("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode";
  EXPECT_EQ(read_file(dir.path("snapshot.wav")), EARLIER) << "a hard link elsewhere is kept";
  // A new output gets 0666 less the umask, as a plain create would.
  const mode_t old_mask = umask(027);
  EXPECT_EQ(run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("new.wav")}).status, 0);
  umask(old_mask);
  ASSERT_EQ(stat(dir.path("new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.root()),
            (std::set<std::string>{"in.spx", "out.wav", "snapshot.wav", "link.wav", "new.wav"}));
}

// Runs the decoder with `args` on a connection that is reset after half of `stream`.
RunResult decode_from_a_reset_connection(const Bytes& stream, const std::vector<std::string>& args,
                                         RunOptions options) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Only the program holds the client side: the server side closes with the test alone.
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(server, 0);
  std::thread sender([&] {
    const std::size_t half = stream.size() / 2;
    EXPECT_EQ(write(server, stream.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const linger reset{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(server);
  });
  options.stdin_fd = client;
  options.timeout_seconds = 20;
  const RunResult r = run(voxunpack(), args, options);
  sender.join();
  close(client);
  close(listener);
  return r;
}

TEST(FailedRuns, ReadErrorInTheMiddleLeavesTheEarlierOutput) {
  TempDir dir;
  const Bytes stream = read_file(golden_dir() + "/default.spx");
  plant(dir.path("out.wav"));
  const RunResult r =
      decode_from_a_reset_connection(stream, {"--quiet", "-", dir.path("out.wav")}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot read standard input: Connection reset by peer\n");
  EXPECT_EQ(read_file(dir.path("out.wav")), EARLIER) << "no WAV patched to look whole";
  EXPECT_EQ(entries(dir.root()), std::set<std::string>{"out.wav"});

  // A WAV on standard output, a file that could be patched, keeps its placeholder lengths.
  RunOptions to_file;
  to_file.stdout_path = dir.path("stdout.wav");
  const RunResult piped =
      decode_from_a_reset_connection(stream, {"--quiet", "--wav", "-", "-"}, to_file);
  EXPECT_EQ(piped.status, 1);
  const Bytes wav = read_file(dir.path("stdout.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(u32_at(wav, 4), 0x7FFFFFFFu) << "not patched to look whole";
  EXPECT_EQ(u32_at(wav, 40), 0x7FFFFFFFu);
}

// Starts `program` with `args`, its standard error and input on /dev/null, no core dumps, and
// `ignored` (when not 0) ignored from the start, as nohup does.
pid_t start(const std::string& program, const std::vector<std::string>& args, int ignored = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignored != 0) signal(ignored, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Whether process `pid` holds a file of `dir` open for writing: its output has begun.
bool writes_into(pid_t pid, const std::string& dir) {
  for (const std::string& fd : entries("/proc/" + std::to_string(pid) + "/fd")) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n).rfind(dir + "/", 0) == 0 &&
        std::string(target, n).find(".fifo") == std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(FailedRuns, InterruptedRunsLeaveTheEarlierOutputAndEndByTheSignal) {
  TempDir dir;
  const Bytes raw = tone(4000);
  const Bytes spx = read_file(golden_dir() + "/default.spx");
  for (const int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    for (const bool encoder : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (encoder ? ", encoder" : ", decoder"));
      const std::string fifo = dir.path("in.fifo");
      const std::string name = encoder ? "out.spx" : "out.wav";
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      plant(dir.path(name));
      // nohup's way: a signal ignored at the start stays ignored, and the run goes on.
      const bool ignored = sig == SIGHUP && encoder;
      const pid_t pid = start(encoder ? voxpack() : voxunpack(), {"--quiet", fifo, dir.path(name)},
                              ignored ? sig : 0);
      // Feed part of the input and hold the pipe open: the run waits for more.
      const int writer = open(fifo.c_str(), O_WRONLY);
      const Bytes& input = encoder ? raw : spx;
      ASSERT_GT(write(writer, input.data(), 4000), 0);
      for (int i = 0; i < 500 && !writes_into(pid, dir.root()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(writes_into(pid, dir.root())) << "the run has begun its output";
      kill(pid, sig);
      if (ignored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(writer);
      int status = 0;
      waitpid(pid, &status, 0);
      if (ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const Bytes finished = read_file(dir.path(name));
        EXPECT_TRUE(finished.size() > 0 && finished.size() % 39 == 0) << "the run finished";
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(read_file(dir.path(name)), EARLIER) << "the earlier output is intact";
      }
      EXPECT_EQ(entries(dir.root()), (std::set<std::string>{"in.fifo", name}));
      unlink(dir.path(name).c_str());
    }
  }
}

TEST(FailedRuns, ASignalAtAnyMomentLeavesTheEarlierOutputOrTheWholeNewOne) {
  // 40 copies of a message: 6 minutes of audio, a run of a few tenths of a second, during which
  // signals land in the set-up, the records, the length patch and the rename.
  TempDir dir;
  Bytes stream;
  for (int i = 0; i < 40; ++i) stream += read_file(golden_dir() + "/default.spx");
  write_file(dir.path("in.spx"), stream);
  const std::string out = dir.path("out.wav");
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(run(voxunpack(), {"--quiet", dir.path("in.spx"), out}).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begun)
                        .count();
  const Bytes whole = read_file(out);
  int finished = 0;
  for (int trial = 0; trial < 30; ++trial) {
    plant(out);
    const pid_t pid = start(voxunpack(), {"--quiet", dir.path("in.spx"), out});
    std::this_thread::sleep_for(std::chrono::microseconds(took * trial / 25));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes now = read_file(out);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(now == whole) << "trial " << trial;
      ++finished;
    } else {
      // A signal after the rename, on the way out, finds the new output already whole.
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      EXPECT_TRUE(now == EARLIER || now == whole) << "trial " << trial << ": " << now.size();
    }
    EXPECT_EQ(entries(dir.root()), (std::set<std::string>{"in.spx", "out.wav"}));
  }
  EXPECT_LT(finished, 30) << "some signals came during the run";
}

}  // namespace
