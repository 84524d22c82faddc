// SPDX-License-Identifier: BSD-3-Clause
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32) || defined(__OS2__)
#include <fcntl.h>
#include <io.h>
#endif

void set_binary_mode(std::FILE* stream) {
#if defined(_WIN32) || defined(__OS2__)
  _setmode(_fileno(stream), O_BINARY);
#else
  (void)stream;
#endif
}

namespace {
bool is_dash(const char* path) { return path[0] == '-' && path[1] == '\0'; }
}  // namespace

bool output_is_input(std::FILE* in, const char* out_path) {
  if (out_path[0] == '\0') return false;
  struct stat in_st {};
  struct stat out_st {};
  // With standard output closed, the input took its descriptor: no file is written through it.
  if (fstat(fileno(in), &in_st) != 0 || (is_dash(out_path) && fileno(in) == fileno(stdout))) {
    return false;
  }
  // Standard output is what it was opened on by the shell: `>> in` and `1<> in` name the input.
  const int found = is_dash(out_path) ? fstat(fileno(stdout), &out_st) : stat(out_path, &out_st);
  if (found != 0 || !S_ISREG(in_st.st_mode) || in_st.st_dev != out_st.st_dev ||
      in_st.st_ino != out_st.st_ino) {
    return false;
  }
  if (is_dash(out_path)) {
    std::fputs("Error: standard output is the input file; refusing to overwrite it\n", stderr);
  } else {
    std::fprintf(stderr, "Error: the output %s is the input file; refusing to overwrite it\n",
                 out_path);
  }
  return true;
}

namespace {

// The output file of this run, while it may still be removed: a regular file that the run
// created or emptied. Read by the signal handler, so a plain pointer to a string that lives as
// long as the process.
const char* volatile tracked_output = nullptr;

extern "C" void remove_output_and_reraise(int signal_number) {
  const char* path = tracked_output;
  if (path != nullptr) unlink(path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void track_output_file(const char* path) { tracked_output = path; }

void keep_output_file() { tracked_output = nullptr; }

void remove_output_file() {
  const char* path = tracked_output;
  tracked_output = nullptr;
  if (path != nullptr) unlink(path);
}

void remove_output_on_interrupt() {
  static const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};
  for (const int signal_number : interrupts) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_output_and_reraise;
    sigemptyset(&cleanup.sa_mask);
    sigaction(signal_number, &cleanup, nullptr);
  }
}

namespace {
int report_stream_error(const char* verb, const char* name, int err) {
  std::fprintf(stderr, "Error: cannot %s %s: %s\n", verb, name, std::strerror(err));
  return 1;
}
}  // namespace

const char* display_name(const char* path, StandardStream dash_means) {
  if (!is_dash(path)) return path;
  return dash_means == StandardStream::input ? "standard input" : "standard output";
}

int report_read_error(const char* path, int err) {
  return report_stream_error("read", display_name(path, StandardStream::input), err);
}

int report_write_error(const char* path, int err) {
  return report_stream_error("write", display_name(path, StandardStream::output), err);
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

void set_buffer(std::FILE* file, const char* mode, StreamBuffer buffer) {
  if (buffer == StreamBuffer::standard) return;
  std::setvbuf(file, mode[0] == 'r' ? input_buffer : output_buffer, _IOFBF, LARGE_BUFFER_BYTES);
}

StreamHandle open_stream(const char* path, const char* mode, std::FILE* standard,
                         Ownership standard_ownership, StreamBuffer buffer) {
  if (is_dash(path)) {
    set_binary_mode(standard);
    set_buffer(standard, mode, buffer);
    return StreamHandle(standard, standard_ownership);
  }
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) {
    std::perror(path);
    return StreamHandle();
  }
  set_buffer(file, mode, buffer);
  struct stat st {};
  if (mode[0] == 'w' && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    track_output_file(path);  // never a FIFO or a device
  }
  return StreamHandle(file, Ownership::owned);
}
}  // namespace

StreamHandle open_input(const char* path, StreamBuffer buffer) {
  return open_stream(path, "rb", stdin, Ownership::borrowed, buffer);
}

StreamHandle open_output(const char* path, Ownership standard_output, StreamBuffer buffer) {
  return open_stream(path, "wb", stdout, standard_output, buffer);
}
