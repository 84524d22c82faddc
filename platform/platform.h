// Small platform layer shared by both programs: binary mode for the standard streams and the
// stream checks that keep a run from losing or destroying data.
#pragma once

#include <cstddef>
#include <cstdio>

// Buffered reads and writes without the stream's per-call lock, for the per-frame paths: the
// programs are single-threaded. The plain calls where the C library has no such variant.
inline std::size_t read_bytes(void* buffer, std::size_t n, std::FILE* stream) {
#if defined(__GLIBC__)
  return fread_unlocked(buffer, 1, n, stream);
#else
  return std::fread(buffer, 1, n, stream);
#endif
}

inline std::size_t write_bytes(const void* buffer, std::size_t n, std::FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(buffer, 1, n, stream);
#else
  return std::fwrite(buffer, 1, n, stream);
#endif
}

// Switches a standard stream to binary mode where the C library tells text and binary apart;
// does nothing on POSIX systems.
void set_binary_mode(std::FILE* stream);

// True when `out_path` names the regular file that `in` is reading (same device and inode, so
// links and other spellings count too): opening it for writing would destroy the input. Says so
// on stderr. "-" and "" name no file.
bool output_is_input(std::FILE* in, const char* out_path);

// Prints "Error: cannot VERB NAME: REASON" on stderr, NAME being the path or "standard input" /
// "standard output" for "-", and REASON the system's text for `err`. Returns 1, the exit status.
int report_stream_error(const char* verb, const char* path, bool is_output, int err);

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
