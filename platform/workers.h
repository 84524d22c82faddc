// SPDX-License-Identifier: BSD-3-Clause
// Jobs done by worker processes, as many at a time as there are workers: the parent hands each
// job (a few bytes, such as a path) to whichever worker is free, and gets back a small result
// per job. What the workers say on standard error reaches the parent's standard error through
// it, one line a write, so that the parent may keep a progress line there. A signal that ends
// the parent stops every worker with the same signal, and the parent then ends by it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Reporter;

// The result of one job: a status, a flag and a note, as the work defines them.
struct JobResult {
  std::uint8_t status = 0;
  std::uint8_t flag = 0;
  std::string note;  // at most MAX_JOB bytes
};

class Workers {
 public:
  // What the workers do, and what the parent hears.
  class Work {
   public:
    virtual ~Work() = default;
    // In a worker: does one job.
    virtual JobResult run(const std::string& job) = 0;
    // In a worker, when no job is left: a last result to hand back, if `last` is set.
    virtual bool finish(JobResult& last) {
      (void)last;
      return false;
    }
    // In the parent: a job's result.
    virtual void done(const JobResult& result) = 0;
    // In the parent: a text a worker wrote on standard error, to be written there.
    virtual void said(const char* text, std::size_t length) = 0;
    // In the parent, about four times a second while it waits.
    virtual void tick() {}
  };

  explicit Workers(Work& work) : work_(work) {}
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `count` workers; false after saying why none could start (and none runs).
  bool start(int count, Reporter& reporter);
  // Hands `job` to a free worker, hearing results while every worker is busy. False once a
  // signal has stopped the run (see finish()).
  bool give(const std::string& job);
  // After start() succeeded, when no job is left: waits for every worker. Returns 0, or the
  // signal that stopped the run (the caller ends by it), or -1 when a worker failed by itself.
  int finish();

  // Whether a signal has stopped the run.
  bool stopping() const;

  // The longest job that can be handed on.
  static constexpr std::size_t MAX_JOB = 60000;

 private:
  bool hear(bool wait_for_room);
  void take_results();
  void take_lines();
  void stop(int signal_number);
  void child(int index);
  Work& work_;
  std::vector<pid_t> pids_;
  int jobs_ = -1;     // the parent's end of the jobs' socket
  int results_ = -1;  // the parent's end of the results' socket
  int lines_ = -1;    // the parent's end of the workers' standard error
  int worker_jobs_ = -1;
  int worker_results_ = -1;
  int worker_lines_ = -1;
  int stopped_by_ = 0;
  bool failed_ = false;
};
