// SPDX-License-Identifier: BSD-3-Clause
// Nothing lost, nothing half-written: standard output that is the input file is refused, and a
// run that fails or is interrupted leaves no output file behind, for both programs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

// A pre-existing output path, so that a failed run is seen to remove it, not to leave it.
void plant(const std::string& path) { write_file(path, "an earlier output"); }

TEST(FailedRuns, LeaveNoOutputFile) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(80000));  // 10 s: 19,500 bytes of stream
  write_file(dir.path("in.spx"), read_file(golden_dir() + "/default.spx"));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string output;
    RunOptions options;
    std::string err_end;  // how the error message ends
  };
  RunOptions small;  // a disk that fills after 4000 bytes
  small.file_size_limit = 4000;
  const Case cases[] = {
      {voxunpack(), {dir.root(), dir.path("dir.wav")}, "dir.wav", {}, ": Is a directory\n"},
      {voxpack(),
       {"--nframes", "7", dir.path("in.raw"), dir.path("long.spx")},
       "long.spx",
       {},
       "use fewer frames per record\n"},
      {voxpack(),
       {dir.path("in.raw"), dir.path("full.spx")},
       "full.spx",
       small,
       ": File too large\n"},
      {voxunpack(),
       {dir.path("in.spx"), dir.path("full.wav")},
       "full.wav",
       small,
       ": File too large\n"},
      {voxunpack(),
       {dir.path("in.spx"), dir.path("full.raw")},
       "full.raw",
       small,
       ": File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    plant(dir.path(c.output));
    const RunResult r = run(c.program, c.args, c.options);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), c.err_end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end);
    EXPECT_FALSE(exists(dir.path(c.output))) << "the half-written output is gone";
  }
  // What a failed run never touched, and what is no regular file, stays.
  plant(dir.path("kept.wav"));
  EXPECT_EQ(run(voxunpack(), {dir.path("missing.spx"), dir.path("kept.wav")}).status, 1);
  EXPECT_EQ(read_file(dir.path("kept.wav")), "an earlier output");
  ASSERT_EQ(symlink("/dev/full", dir.path("device.wav").c_str()), 0);
  EXPECT_EQ(run(voxunpack(), {dir.path("in.spx"), dir.path("device.wav")}).status, 1);
  EXPECT_TRUE(exists(dir.path("device.wav"))) << "a device is never removed";
  ASSERT_EQ(symlink("/dev/full", dir.path("device.spx").c_str()), 0);
  EXPECT_EQ(run(voxpack(), {dir.path("in.raw"), dir.path("device.spx")}).status, 1);
  EXPECT_TRUE(exists(dir.path("device.spx"))) << "a device is never removed";
  RunOptions redirected = small;
  redirected.stdout_path = dir.path("stdout.raw");
  EXPECT_EQ(run(voxunpack(), {dir.path("in.spx"), "-"}, redirected).status, 1);
  EXPECT_TRUE(exists(dir.path("stdout.raw"))) << "standard output is never removed";
}

TEST(FailedRuns, ReadErrorInTheMiddleLeavesNoOutput) {
  // A connection reset after half the stream: the server side closes with a reset.
  TempDir dir;
  const Bytes stream = read_file(golden_dir() + "/default.spx");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Only the program holds the client side: the server side closes with the test alone.
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);

  std::thread sender([&] {
    const std::size_t half = stream.size() / 2;
    ASSERT_EQ(write(server, stream.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const linger reset{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(server);
  });
  plant(dir.path("out.wav"));
  RunOptions from_socket;
  from_socket.stdin_fd = client;
  from_socket.timeout_seconds = 20;
  const RunResult r = run(voxunpack(), {"--quiet", "-", dir.path("out.wav")}, from_socket);
  sender.join();
  close(client);
  close(listener);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot read standard input: Connection reset by peer\n");
  EXPECT_FALSE(exists(dir.path("out.wav"))) << "no WAV patched to look whole";
}

TEST(FailedRuns, InterruptedRunsLeaveNoOutputAndEndByTheSignal) {
  TempDir dir;
  const Bytes raw = tone(4000);
  const Bytes spx = read_file(golden_dir() + "/default.spx");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool encoder : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (encoder ? ", encoder" : ", decoder"));
      const std::string fifo = dir.path("in.fifo");
      const std::string out = dir.path(encoder ? "out.spx" : "out.wav");
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const std::string program = encoder ? voxpack() : voxunpack();
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), "--quiet", fifo.c_str(), out.c_str(), nullptr);
        _exit(127);
      }
      // Feed part of the input and hold the pipe open: the run waits for more.
      const int writer = open(fifo.c_str(), O_WRONLY);
      const Bytes& input = encoder ? raw : spx;
      ASSERT_GT(write(writer, input.data(), 4000), 0);
      for (int i = 0; i < 500 && !exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(exists(out)) << "the run has begun its output";
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      close(writer);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_FALSE(exists(out)) << "an interrupted run leaves no output";
    }
  }
}

}  // namespace
