// SPDX-License-Identifier: BSD-3-Clause
// Helpers for the in-process tests of the modules: the messages a call reports, and an output
// over any stream the test makes.
#pragma once

#include <cstdio>
#include <string>

#include "platform/output.h"
#include "platform/report.h"
#include "test_support.h"

// Collects what the code under test reports while the object lives.
class ReportCapture {
 public:
  ReportCapture() : file_(std::tmpfile()), previous_(set_report_stream(file_)) {}
  ~ReportCapture() {
    set_report_stream(previous_);
    std::fclose(file_);
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  std::string text() const { return contents_of(file_); }

 private:
  std::FILE* file_;
  std::FILE* previous_;
};

// An output over a stream the test opened (and that the output closes): it records whether the
// engine committed or abandoned it.
class StreamOutput final : public Output {
 public:
  StreamOutput(std::FILE* file, const char* name) : file_(file), name_(name) {}
  ~StreamOutput() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  const char* name() const override { return name_; }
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
  const char* name_;
};
