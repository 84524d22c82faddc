// SPDX-License-Identifier: BSD-3-Clause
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

inline int read_byte(std::FILE* stream) {
#if defined(__GLIBC__)
  return getc_unlocked(stream);
#else
  return std::getc(stream);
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
// on stderr. "-" is standard output as it stands (appended or opened read-write on the input);
// "" names no file.
bool output_is_input(std::FILE* in, const char* out_path);

enum class StandardStream { input, output };

// How messages name `path`: the path itself, or "standard input" / "standard output" for "-".
const char* display_name(const char* path, StandardStream dash_means);

// Prints "Error: cannot read NAME: REASON" on stderr, NAME being the path or "standard input"
// for "-", and REASON the system's text for `err`. Returns 1, the exit status.
int report_read_error(const char* path, int err);

// The same for a failed write, flush or close: "Error: cannot write NAME: REASON", NAME being
// "standard output" for "-".
int report_write_error(const char* path, int err);

// Whether a handle closes its stream: standard streams are borrowed, files opened by name owned.
enum class Ownership { borrowed, owned };

// A stream a driver uses, movable and closed at most once. The destructor closes an owned stream
// without looking at the result; close() is the checked way.
class StreamHandle {
 public:
  StreamHandle() = default;
  StreamHandle(std::FILE* file, Ownership ownership)
      : file_(file), owned_(ownership == Ownership::owned) {}
  StreamHandle(StreamHandle&& other) noexcept : file_(other.file_), owned_(other.owned_) {
    other.file_ = nullptr;
  }
  StreamHandle& operator=(StreamHandle&& other) noexcept;
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle();

  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

  // Flushes the stream and closes it when owned. Returns 0, or the errno of the first failure
  // (an earlier failed write included) so that lost output is never taken for success.
  int close();

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// The stdio buffer of a stream: the C library's own (4 KiB for files), or 64 KiB, a sixteenth
// of the read and write calls, where that measurably helps (the decoder's megabytes of PCM).
enum class StreamBuffer { standard, large };

// Opens `path` for binary reading ("-": standard input, borrowed). On failure calls perror with
// the path and returns an empty handle.
StreamHandle open_input(const char* path, StreamBuffer buffer = StreamBuffer::standard);

// The output file a failed or interrupted run removes: the regular file that open_output
// created or emptied (never standard output, a FIFO or a device). `path` must live as long as
// the process. keep_output_file forgets it (a finished output of a run with several).
void track_output_file(const char* path);
void keep_output_file();

// Removes the tracked output file, if any: for a run that ends with status 1.
void remove_output_file();

// On SIGINT, SIGTERM and SIGHUP (those not ignored when the program started): removes the
// tracked output file, then ends the process by the same signal.
void remove_output_on_interrupt();

// Opens `path` for binary writing, creating or emptying it ("-": standard output, which the
// handle then holds as `standard_output` says). On failure calls perror with the path and
// returns an empty handle.
StreamHandle open_output(const char* path, Ownership standard_output = Ownership::borrowed,
                         StreamBuffer buffer = StreamBuffer::standard);
