// SPDX-License-Identifier: BSD-3-Clause
// The small helpers of the platform layer: time texts, suffixes, UTF-8, stream buffers and
// handles, the read-ahead and the unnamed temporary file.
#include "platform/platform.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32) || defined(__OS2__)
#include <fcntl.h>
#include <io.h>
#endif

std::string utc_time_text(const struct timespec& when) {
  struct tm utc {};
  gmtime_r(&when.tv_sec, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool has_suffix(const char* name, const char* suffix) {
  const std::size_t n = std::strlen(name);
  const std::size_t k = std::strlen(suffix);
  return n >= k && strcasecmp(name + n - k, suffix) == 0;
}

int utf8_sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int more = 0;
  unsigned min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(more) >= n) return 0;
  unsigned code = c & (0x3F >> more);
  for (int k = 1; k <= more; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return more + 1;
}

void set_binary_mode(std::FILE* stream) {
#if defined(_WIN32) || defined(__OS2__)
  _setmode(_fileno(stream), O_BINARY);
#else
  (void)stream;
#endif
}

StreamHandle& StreamHandle::operator=(StreamHandle&& other) noexcept {
  if (this != &other) {
    if (owned_ && file_ != nullptr) std::fclose(file_);
    file_ = other.file_;
    owned_ = other.owned_;
    other.file_ = nullptr;
  }
  return *this;
}

StreamHandle::~StreamHandle() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

int StreamHandle::close() {
  if (file_ == nullptr) return 0;
  int err = 0;
  // A failed write may have left only the error indicator behind; fflush retries what is
  // still buffered and reports the system's reason.
  if (std::fflush(file_) != 0) err = errno;
  if (err == 0 && std::ferror(file_)) err = EIO;
  if (owned_ && std::fclose(file_) != 0 && err == 0) err = errno;
  file_ = nullptr;
  return err;
}

namespace {

// One large buffer for the input and one for the output of a run. A run has one stream of each
// at a time (a run over many inputs closes each before it opens the next), and glibc takes the
// size only with the buffer itself.
constexpr std::size_t LARGE_BUFFER_BYTES = 64 * 1024;
char input_buffer[LARGE_BUFFER_BYTES];
char output_buffer[LARGE_BUFFER_BYTES];

}  // namespace

void set_stream_buffer(std::FILE* stream, bool writing, StreamBuffer buffer) {
  if (buffer == StreamBuffer::standard) return;
  std::setvbuf(stream, writing ? output_buffer : input_buffer, _IOFBF, LARGE_BUFFER_BYTES);
}

OneWriteLine::OneWriteLine() : memory_(open_memstream(&data_, &size_)) {
  // Out of memory: the line goes nowhere, and write_to says so.
  if (memory_ == nullptr) {
    memory_ = std::fopen("/dev/null", "w");
    failed_ = true;
  }
}

OneWriteLine::~OneWriteLine() {
  if (memory_ != nullptr) std::fclose(memory_);
  std::free(data_);
}

namespace {

// The descriptor that lines to the pipe open as `fd` lock, opened once per process; -1 where
// `fd` is no pipe or none can be opened (the line is then written unlocked).
int pipe_lock_of(int fd) {
  struct Known {
    int fd = -1;
    int lock = -1;
  };
  static std::array<Known, 4> known{};
  for (const Known& k : known) {
    if (k.fd == fd) return k.lock;
  }
  struct stat st {};
  int lock = -1;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // A writer, not a reader: an extra read end would keep a closed pipe from failing writes.
    lock = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  for (Known& k : known) {
    if (k.fd < 0) {
      k = {fd, lock};
      break;
    }
  }
  return lock;
}

}  // namespace

int write_whole(int fd, const char* data, std::size_t size) {
  const int lock = pipe_lock_of(fd);
  if (lock >= 0) {
    while (flock(lock, size > PIPE_BUF ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  int err = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (lock >= 0) flock(lock, LOCK_UN);
  return err;
}

int OneWriteLine::write_to(std::FILE* out) {
  if (failed_ || memory_ == nullptr || std::fflush(memory_) != 0) return ENOMEM;
  if (std::fflush(out) != 0) return errno != 0 ? errno : EIO;
  return write_whole(fileno(out), data_, size_);
}

int ReadAhead::fill(std::FILE* in, int n) {
  const int want = std::min(n, CAPACITY - count);
  if (want <= 0) return 0;
  const int got =
      static_cast<int>(read_bytes(bytes.data() + count, static_cast<std::size_t>(want), in));
  count += got;
  return got;
}

bool ReadAhead::starts_with(const char* signature, int length) const {
  return count >= length &&
         std::memcmp(bytes.data(), signature, static_cast<std::size_t>(length)) == 0;
}

std::FILE* temporary_stream() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files there: a named one, taken away at once.
    std::string name = std::string(dir) + "/.voxpack-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return file;
}
