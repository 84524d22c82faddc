// SPDX-License-Identifier: BSD-3-Clause
// The workers: forked processes, the pipes of jobs and results, and the lines they say.
#include "platform/workers.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/output.h"
#include "platform/report.h"

namespace {

// The signal that asked the parent to stop, or 0. Set by the handler, so plain storage.
volatile sig_atomic_t asked_to_stop = 0;

extern "C" void note_stop(int signal_number) { asked_to_stop = signal_number; }

// How often the parent hears its workers while it waits, in milliseconds.
constexpr int TICK_MS = 250;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Workers::~Workers() {
  for (int* fd : {&jobs_, &results_, &lines_, &worker_jobs_, &worker_results_, &worker_lines_})
    close_fd(*fd);
}

bool Workers::start(int count, Reporter& reporter) {
  int jobs[2];
  int results[2];
  int lines[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, jobs) != 0) {
    reporter.system_error("socketpair", errno);
    return false;
  }
  jobs_ = jobs[0], worker_jobs_ = jobs[1];  // from here on closed by the destructor
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, results) != 0) {
    reporter.system_error("socketpair", errno);
    return false;
  }
  results_ = results[0], worker_results_ = results[1];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, lines) != 0) {
    reporter.system_error("socketpair", errno);
    return false;
  }
  lines_ = lines[0], worker_lines_ = lines[1];
  // The signals wait until the parent forwards them: a worker keeps the handler that cleans
  // up its output, the parent gets one that stops the workers.
  const sigset_t handled = handled_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &handled, &old);
  std::fflush(nullptr);
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      sigprocmask(SIG_SETMASK, &old, nullptr);
      child(i);
    }
    if (pid < 0) {
      const int err = errno;
      if (pids_.empty()) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        reporter.system_error("fork", err);
        return false;
      }
      break;  // as many workers as the system gives
    }
    pids_.push_back(pid);
  }
  close_fd(worker_jobs_);
  close_fd(worker_results_);
  close_fd(worker_lines_);
  struct sigaction forward {};
  forward.sa_handler = note_stop;  // no SA_RESTART: a wait ends, and the signal is seen
  sigemptyset(&forward.sa_mask);
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (sigismember(&handled, s) != 1) continue;
    struct sigaction current {};
    sigaction(s, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(s, &forward, nullptr);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void Workers::child(int index) {
  (void)index;
  close_fd(jobs_);
  close_fd(results_);
  close_fd(lines_);
  dup2(worker_lines_, STDERR_FILENO);
  close_fd(worker_lines_);
  static std::array<char, MAX_JOB + 1> job;
  auto hand_back = [this](const JobResult& r) {
    std::string packet(2, '\0');
    packet[0] = static_cast<char>(r.status);
    packet[1] = static_cast<char>(r.flag);
    packet += r.note.substr(0, MAX_JOB);
    while (send(worker_results_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 &&
           errno == EINTR) {
    }
  };
  for (;;) {
    const ssize_t n = recv(worker_jobs_, job.data(), job.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hand_back(work_.run(std::string(job.data(), static_cast<std::size_t>(n))));
  }
  JobResult last;
  if (work_.finish(last)) hand_back(last);
  std::fflush(nullptr);
  _exit(0);
}

bool Workers::hear(bool wait_for_room) {
  std::array<pollfd, 3> fds{{{results_, POLLIN, 0}, {lines_, POLLIN, 0}, {jobs_, POLLOUT, 0}}};
  const nfds_t count = wait_for_room ? 3 : 2;
  const int ready = poll(fds.data(), count, wait_for_room ? TICK_MS : 0);
  bool open = false;
  if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
    // Lines before results: a record's lines come before its count.
    take_lines();
    open = true;
  }
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
    take_results();
    open = true;
  }
  work_.tick();
  return open;
}

// Every text the workers have said so far, to the work.
void Workers::take_lines() {
  static std::array<char, 65536> text;
  for (ssize_t n; (n = recv(lines_, text.data(), text.size(), MSG_DONTWAIT)) > 0;)
    work_.said(text.data(), static_cast<std::size_t>(n));
}

// Every result that has come, to the work.
void Workers::take_results() {
  static std::array<char, MAX_JOB + 3> packet;
  for (;;) {
    const ssize_t n = recv(results_, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < 2) return;
    JobResult r;
    r.status = static_cast<std::uint8_t>(packet[0]);
    r.flag = static_cast<std::uint8_t>(packet[1]);
    r.note.assign(packet.data() + 2, static_cast<std::size_t>(n - 2));
    work_.done(r);
  }
}

bool Workers::give(const std::string& job) {
  for (;;) {
    if (asked_to_stop != 0 && stopped_by_ == 0) stop(asked_to_stop);
    if (stopped_by_ != 0 || failed_) return false;
    if (send(jobs_, job.data(), job.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      hear(false);
      return true;
    }
    if (errno == EAGAIN || errno == EINTR) {
      hear(true);
      continue;
    }
    failed_ = true;  // every worker has gone
    return false;
  }
}

bool Workers::stopping() const { return stopped_by_ != 0 || asked_to_stop != 0; }

void Workers::stop(int signal_number) {
  stopped_by_ = signal_number;
  for (const pid_t pid : pids_) kill(pid, signal_number);
}

int Workers::finish() {
  shutdown(jobs_, SHUT_WR);  // each worker ends after its last job
  // Heard until every worker has closed its ends: the results' pipe then reads as ended.
  for (;;) {
    if (asked_to_stop != 0 && stopped_by_ == 0) stop(asked_to_stop);
    pollfd fds[2] = {{results_, POLLIN, 0}, {lines_, POLLIN, 0}};
    const int ready = poll(fds, 2, TICK_MS);
    if (ready < 0 && errno == EINTR) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      take_lines();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      take_results();
      // Ended when every worker has closed its end.
      char probe;
      if (recv(results_, &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0) break;
    }
    work_.tick();
  }
  take_lines();  // what the last workers said as they ended
  int ended_by = stopped_by_;
  for (const pid_t pid : pids_) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && ended_by == 0) ended_by = WTERMSIG(status);  // SIGPIPE, say
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) failed_ = true;
  }
  pids_.clear();
  if (ended_by == 0 && asked_to_stop != 0) ended_by = asked_to_stop;
  if (ended_by != 0) return ended_by;
  return failed_ ? -1 : 0;
}
