// SPDX-License-Identifier: BSD-3-Clause
// What the fuzz targets share: the input bytes as a read-only stdio stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
