// SPDX-License-Identifier: BSD-3-Clause
// Opening an input path or standard input for reading, with the first version's messages.
#include "platform/input.h"

#include <cerrno>
#include <cstdio>

#include "platform/report.h"

StreamHandle open_input(const char* path, Reporter& reporter, StreamBuffer buffer) {
  if (is_dash(path)) {
    set_binary_mode(stdin);
    set_stream_buffer(stdin, false, buffer);
    return StreamHandle(stdin, Ownership::borrowed);
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    reporter.system_error(path, errno);
    return StreamHandle();
  }
  set_stream_buffer(file, false, buffer);
  return StreamHandle(file, Ownership::owned);
}
