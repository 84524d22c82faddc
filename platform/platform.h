// SPDX-License-Identifier: BSD-3-Clause
// Small platform layer shared by both programs: unlocked stdio calls for the per-frame paths,
// binary mode for the standard streams, an owning stream handle and the bytes read ahead of a
// stream. The process-wide state of both programs lives in platform/: the large stdio buffers
// (here) and the output a signal must clean up (platform/output.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

class Reporter;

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

// True for the name "-", which stands for a standard stream.
inline bool is_dash(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// `when` in ISO 8601, UTC, to the second: "2026-03-02T08:15:00Z".
std::string utc_time_text(const struct timespec& when);

// True when `name` ends in `suffix` (".wav"), in any case.
bool has_suffix(const char* name, const char* suffix);

// The length of the UTF-8 sequence that starts `p` (`n` bytes held): 1 for ASCII, 2 to 4 for a
// whole, shortest-form sequence of a code point, 0 for anything else (a stray or cut-off byte).
int utf8_sequence_length(const unsigned char* p, std::size_t n);

// Switches a standard stream to binary mode where the C library tells text and binary apart;
// does nothing on POSIX systems.
void set_binary_mode(std::FILE* stream);

// Writes `size` bytes to `fd` whole, retrying short writes, so that the lines of processes
// writing to one pipe, or to one file opened for appending, never tear. A pipe keeps a write of
// up to PIPE_BUF (4096) bytes whole by itself, not a longer one: every line to a pipe holds a
// lock on it while it is written, shared for a short line (short lines never wait for each
// other) and exclusive for a long one. The lock is taken on a descriptor of the pipe opened
// anew through /proc/self/fd, since processes that inherited one descriptor share one lock.
// Writers that take no such lock (other programs on the same pipe) can still tear a long line.
// Returns 0, or the errno of the failure.
int write_whole(int fd, const char* data, std::size_t size);

// A line composed with stdio in memory and written in one write(2) (write_whole), so that the
// lines of processes writing to one pipe, or to one file opened for appending, never tear.
class OneWriteLine {
 public:
  OneWriteLine();
  ~OneWriteLine();
  OneWriteLine(const OneWriteLine&) = delete;
  OneWriteLine& operator=(const OneWriteLine&) = delete;
  // Where the line is composed.
  std::FILE* stream() { return memory_; }
  // Writes it to `out` (flushed first). Returns 0, or the errno of the failure.
  int write_to(std::FILE* out);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* memory_ = nullptr;
  bool failed_ = false;  // no memory for the line
};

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

// Gives `stream` the large buffer of its direction (`writing` or not) when `buffer` asks for it.
void set_stream_buffer(std::FILE* stream, bool writing, StreamBuffer buffer);

// Bytes a reader took from the start of a stream to look at them, handed on before the
// stream's own bytes: the encoder's probe for "RIFF", the decoder's look for other formats.
struct ReadAhead {
  // Enough for the encoder to see two MPEG audio or ADTS frame headers, or eight records.
  static constexpr int CAPACITY = 8208;
  std::array<unsigned char, CAPACITY> bytes;  // only the first `count` are ever read
  int count = 0;                              // bytes held
  int next = 0;                               // the first byte not yet handed on

  int pending() const { return count - next; }
  const unsigned char* rest() const { return bytes.data() + next; }
  // Reads up to `n` more bytes of `in` (never beyond CAPACITY); returns how many came.
  int fill(std::FILE* in, int n);
  // Whether the held bytes begin with `signature` of `length` bytes.
  bool starts_with(const char* signature, int length) const;
};

// An unnamed temporary file open for reading and writing, in $TMPDIR (or /tmp when it is not
// set), which no other process can open and which goes away with the stream. Null with errno
// set when none can be made.
std::FILE* temporary_stream();
