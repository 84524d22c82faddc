// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets share: the input bytes as a read-only stdio stream, an output that
// discards what it is given, and a reporter that says nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/output.h"
#include "platform/report.h"

class FuzzStream {
 public:
  FuzzStream(const std::uint8_t* data, std::size_t size)
      : file_(size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                       : std::fopen("/dev/null", "rb")) {
    if (file_ == nullptr) std::abort();
  }
  ~FuzzStream() { std::fclose(file_); }
  FuzzStream(const FuzzStream&) = delete;
  FuzzStream& operator=(const FuzzStream&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// An output whose stream takes every write and keeps nothing.
class DiscardingOutput final : public Output {
 public:
  explicit DiscardingOutput(const char* name) { plan_.path = name; }
  ~DiscardingOutput() override { abandon(); }
  const OutputPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE*) override { return true; }
  std::FILE* open() override {
    const cookie_io_functions_t io{nullptr, &discard, nullptr, nullptr};
    file_ = fopencookie(nullptr, "w", io);
    return file_;
  }
  int close() override {
    const int err = file_ != nullptr && std::fclose(file_) != 0 ? 1 : 0;
    file_ = nullptr;
    return err;
  }
  bool commit() override { return true; }
  void abandon() override { close(); }

 private:
  static ssize_t discard(void*, const char*, std::size_t n) { return static_cast<ssize_t>(n); }
  OutputPlan plan_;
  std::FILE* file_ = nullptr;
};

// What the code under test says: taken and dropped.
class SilentReporter final : public Reporter {
 protected:
  void put(Said, const char*, std::size_t) override {}
};
