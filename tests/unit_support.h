// SPDX-License-Identifier: BSD-3-Clause
// Helpers for the in-process tests of the modules: what a call prints on standard error, and an
// output over any stream the test makes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/output.h"
#include "platform/report.h"
#include "test_support.h"

// Collects what is written on standard error (descriptor 2) while the object lives: what the
// command-line parsers and the first version's functions print there.
class ReportCapture {
 public:
  ReportCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~ReportCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  std::string text() const {
    std::fflush(stderr);
    return contents_of(file_);
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// An output over a stream the test opened (and that the output closes): it records whether the
// engine committed or abandoned it.
class StreamOutput final : public Output {
 public:
  StreamOutput(std::FILE* file, const char* name) : file_(file) { plan_.path = name; }
  ~StreamOutput() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  const OutputPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE*) override { return true; }
  std::FILE* open() override {
    opened = true;
    return file_;
  }
  int close() override {
    StreamHandle handle(file_, Ownership::owned);
    file_ = nullptr;
    return handle.close();
  }
  bool commit() override {
    committed = true;
    return true;
  }
  void abandon() override {
    abandoned = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  bool opened = false;
  bool committed = false;
  bool abandoned = false;

 private:
  std::FILE* file_;
  OutputPlan plan_;
};

// What the programs' command lines say through: standard error, which ReportCapture captures.
inline Reporter& on_stderr() {
  static StreamReporter reporter;
  return reporter;
}

// The plan of a named output that a program's command line would make of `path`.
inline OutputPlan plan_for(const std::string& path) {
  OutputPlan plan;
  plan.path = path;
  return plan;
}
