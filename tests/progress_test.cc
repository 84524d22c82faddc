// SPDX-License-Identifier: BSD-3-Clause
// The progress line of a long run: shown on a terminal (a pseudo-terminal here) once a run has
// lasted 2 s, erased before the lines that end it, and never when standard error is a file.
// The runs are made long by an input that arrives in two parts, 2.5 s apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "program_support.h"

namespace {

struct SlowRun {
  int status = -1;
  std::string err;
};

// Runs `program` with `args`, standard input a pipe that gets the first `first` bytes of
// `input`, then the rest 2.5 s later; standard error a raw pseudo-terminal, or the file
// `err_file` when it is given.
SlowRun run_slowly(const std::string& program, const std::vector<std::string>& args,
                   const Bytes& input, std::size_t first, const std::string& err_file = "",
                   int columns = 0) {
  SlowRun result;
  int master = -1;
  int err_fd = -1;
  if (err_file.empty()) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    err_fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(err_fd, &raw);
    cfmakeraw(&raw);  // the bytes as written: no "\n" made "\r\n"
    tcsetattr(err_fd, TCSANOW, &raw);
    if (columns > 0) {
      winsize size{};
      size.ws_col = static_cast<unsigned short>(columns);
      size.ws_row = 24;
      ioctl(err_fd, TIOCSWINSZ, &size);
    }
  } else {
    err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  EXPECT_GE(err_fd, 0);
  int feed[2];
  EXPECT_EQ(pipe(feed), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(feed[1]);
    if (master >= 0) close(master);
    dup2(feed[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(feed[0]);
  close(err_fd);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(write(feed[1], input.data(), first), static_cast<ssize_t>(first));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::size_t rest = input.size() - first;
  EXPECT_EQ(write(feed[1], input.data() + first, rest), static_cast<ssize_t>(rest));
  close(feed[1]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (master >= 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) result.err.append(buffer, n);
    close(master);
  } else {
    result.err = read_file(err_file);
  }
  return result;
}

// `err` with its progress lines (from a carriage return to the erasing ESC [ K) taken out,
// and whether there were any.
std::string without_progress(const std::string& err, bool& had) {
  std::string out;
  had = false;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t cr = err.find('\r', at);
    if (cr == std::string::npos) {
      out += err.substr(at);
      break;
    }
    out += err.substr(at, cr - at);
    const std::size_t erased = err.find("\r\033[K", cr + 1);
    if (erased == std::string::npos) {
      out += err.substr(cr);
      break;
    }
    had = true;
    at = erased + 4;
  }
  return out;
}

struct ProgressCase {
  const char* name;
  bool encoder;
  const char* line;  // how the progress line begins
};

// How a test's name shows the case: by its program.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, ShowsOnATerminalAfterTwoSecondsAndIsErasedBeforeTheEnd) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  const Bytes wav = read_file(sample_wav());
  Bytes input = wav;
  std::vector<std::string> args = {"-", dir.path("out.spx")};
  if (!c.encoder) {
    input = encode_file(sample_wav());
    args = {"-", dir.path("out.wav")};
  }
  const std::string program = c.encoder ? voxpack() : voxunpack();
  const std::size_t first = input.size() / 2;

  const SlowRun logged = run_slowly(program, args, input, first, dir.path("err.txt"));
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos) << "nothing but the lines in a log";

  const SlowRun shown = run_slowly(program, args, input, first);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find(std::string("\r") + c.line), std::string::npos) << shown.err;
  bool had = false;
  EXPECT_EQ(without_progress(shown.err, had), logged.err) << "the same lines, in their order";
  EXPECT_TRUE(had);

  // --quiet shows none.
  std::vector<std::string> quiet = args;
  quiet.insert(quiet.begin(), "--quiet");
  EXPECT_EQ(run_slowly(program, quiet, input, first).err, "");
}

// The longest progress line of `err`: from a carriage return to the erasing ESC [ K.
std::size_t widest_progress(const std::string& err) {
  std::size_t widest = 0;
  for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = err.find("\033[K", at);
    if (end != std::string::npos) widest = std::max(widest, end - at - 1);
  }
  return widest;
}

// On a terminal 30 columns wide the line is shortened to fit, never wrapped.
TEST_P(Progress, FitsANarrowTerminal) {
  const ProgressCase& c = GetParam();
  TempDir dir;
  Bytes input = read_file(sample_wav());
  std::vector<std::string> args = {"-", dir.path("out.spx")};
  if (!c.encoder) {
    input = encode_file(sample_wav());
    args = {"-", dir.path("out.wav")};
  }
  const SlowRun shown =
      run_slowly(c.encoder ? voxpack() : voxunpack(), args, input, input.size() / 2, "", 30);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find(std::string("\r") + c.line), std::string::npos) << shown.err;
  EXPECT_LE(widest_progress(shown.err), 29u) << shown.err;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Progress,
                         ::testing::Values(ProgressCase{"encoder", true, "Encoded 0:0"},
                                           ProgressCase{"decoder", false, "Decoded 0:0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch shows one line for all its messages, "Converted N of M messages (P %), about T
// left", as its list arrives, cut to the terminal's width, and erased before the totals.
TEST(BatchProgress, OneLineForTheBatchErasedBeforeTheTotals) {
  TempDir dir;
  const Bytes stream = encode_file(sample_wav());
  std::string list;
  for (int i = 0; i < 4; ++i) {
    write_file(dir.path("m" + std::to_string(i)), stream);
    list += dir.path("m" + std::to_string(i)) + "\n";
  }
  const std::size_t half = list.size() / 2;
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir.path(std::string("out") + jobs);
    const std::vector<std::string> args = {"--jobs", jobs,           "--files-from",
                                           "-",      "--output-dir", out};
    const SlowRun logged = run_slowly(voxunpack(), args, list, half, dir.path("err.txt"));
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.err.find('\r'), std::string::npos) << "nothing but the lines in a log";
    run("/bin/rm", {"-r", out});
    const SlowRun shown = run_slowly(voxunpack(), args, list, half);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("\rConverted "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" of 4 messages ("), std::string::npos) << shown.err;
    bool had = false;
    EXPECT_EQ(sorted_lines(without_progress(shown.err, had)), sorted_lines(logged.err));
    EXPECT_TRUE(had);
    EXPECT_NE(shown.err.find("\r\033[Kvoxunpack-hl: 4 converted\n"), std::string::npos)
        << "erased before the totals: " << shown.err;
    run("/bin/rm", {"-r", out});
    const SlowRun narrow = run_slowly(voxunpack(), args, list, half, "", 30);
    EXPECT_LE(widest_progress(narrow.err), 29u) << narrow.err;
    EXPECT_NE(narrow.err.find("\rConverted "), std::string::npos) << narrow.err;
    run("/bin/rm", {"-r", out});
  }
}

}  // namespace
