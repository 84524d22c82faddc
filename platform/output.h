// SPDX-License-Identifier: BSD-3-Clause
// The output of a run: what its name means, how it is opened, and how it is finished. A run
// opens its output when it reaches its first write and then either commits it (the output is
// complete) or abandons it (the run failed).
#pragma once

#include <cstdio>

#include "platform/platform.h"

// The output as the engines see it. The programs write to a NamedOutput; tests may give an
// engine any other stream.
class Output {
 public:
  virtual ~Output() = default;

  // The name that messages give the output.
  virtual const char* name() const = 0;

  // False, after saying so, when the output is the file that `input` reads: writing it would
  // destroy the input.
  virtual bool differs_from(std::FILE* input) = 0;

  // Opens the stream to write. Null after reporting why it cannot be opened.
  virtual std::FILE* open() = 0;

  // Flushes the stream and closes it (standard output only when it is owned). Returns 0, or
  // the errno of the first failure, an earlier failed write included. Reports nothing.
  virtual int close() = 0;

  // After a successful close: the output is complete. False after reporting why it could not
  // be put in place.
  virtual bool commit() = 0;

  // The run failed: closes the stream unchecked if it is still open and takes back what the
  // run made of the output.
  virtual void abandon() = 0;
};

// Whether standard output ("-") is closed at the end of the run or left open for the caller.
enum class StandardOutput { borrowed, owned };

// The output a program names on its command line ("-": standard output).
class NamedOutput final : public Output {
 public:
  // `path` must live as long as the object.
  explicit NamedOutput(const char* path, StandardOutput standard = StandardOutput::borrowed,
                       StreamBuffer buffer = StreamBuffer::standard)
      : path_(path), standard_(standard), buffer_(buffer) {}
  ~NamedOutput() override;
  NamedOutput(const NamedOutput&) = delete;
  NamedOutput& operator=(const NamedOutput&) = delete;

  const char* name() const override { return path_; }
  bool differs_from(std::FILE* input) override;
  std::FILE* open() override;
  int close() override;
  bool commit() override;
  void abandon() override;

 private:
  const char* path_;
  StandardOutput standard_;
  StreamBuffer buffer_;
  StreamHandle stream_;
  bool made_file_ = false;  // a regular file created or emptied by this run
};

// On SIGINT, SIGTERM and SIGHUP (those not ignored when the program started): takes back the
// output of the run in progress, then ends the process by the same signal.
void clean_up_output_on_signals();
