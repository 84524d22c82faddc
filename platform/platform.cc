#include "platform/platform.h"

#include <sys/stat.h>

#include <cerrno>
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
  if (out_path[0] == '\0' || is_dash(out_path)) return false;
  struct stat in_st {};
  struct stat out_st {};
  if (fstat(fileno(in), &in_st) != 0 || stat(out_path, &out_st) != 0) return false;
  if (!S_ISREG(in_st.st_mode) || in_st.st_dev != out_st.st_dev || in_st.st_ino != out_st.st_ino) {
    return false;
  }
  std::fprintf(stderr, "Error: the output %s is the input file; refusing to overwrite it\n",
               out_path);
  return true;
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
StreamHandle open_stream(const char* path, const char* mode, std::FILE* standard,
                         Ownership standard_ownership) {
  if (is_dash(path)) {
    set_binary_mode(standard);
    return StreamHandle(standard, standard_ownership);
  }
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) {
    std::perror(path);
    return StreamHandle();
  }
  return StreamHandle(file, Ownership::owned);
}
}  // namespace

StreamHandle open_input(const char* path) {
  return open_stream(path, "rb", stdin, Ownership::borrowed);
}

StreamHandle open_output(const char* path, Ownership standard_output) {
  return open_stream(path, "wb", stdout, standard_output);
}
