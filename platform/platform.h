// Small platform layer shared by both programs: binary mode for the standard streams and the
// stream checks that keep a run from losing or destroying data.
#pragma once

#include <cstdio>

// Switches a standard stream to binary mode where the C library tells text and binary apart;
// does nothing on POSIX systems.
void set_binary_mode(std::FILE* stream);

// True when `path` names the regular file that `stream` is reading (same device and inode), so
// that opening it for writing would destroy the input.
bool is_same_file(std::FILE* stream, const char* path);

// How a message names a path: "standard input" or "standard output" for "-", else the path.
const char* describe_path(const char* path, bool is_output);

// Flushes `stream` and, when `close_it`, closes it. Returns 0, or the errno of the first failure
// (an earlier failed write included) so that lost output is never taken for success.
int flush_and_close(std::FILE* stream, bool close_it);

// A stream the driver uses: standard input or output for "-", else a file it opened by name,
// which it then also closes.
struct StreamHandle {
  std::FILE* file = nullptr;
  bool owned = false;

  StreamHandle() = default;
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle() {
    if (owned && file != nullptr) std::fclose(file);
  }
};

// Opens `path` for binary reading ("-": standard input). On failure calls perror with the path
// and returns false.
bool open_input(const char* path, StreamHandle& stream);

// Opens `path` for binary writing, creating or emptying it ("-": standard output). On failure
// calls perror with the path and returns false.
bool open_output(const char* path, StreamHandle& stream);
