#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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
  std::fprintf(stderr, "Error: the output %s is the input file; refusing to overwrite it\n", out_path);
  return true;
}

int report_stream_error(const char* verb, const char* path, bool is_output, int err) {
  const char* name = is_dash(path) ? (is_output ? "standard output" : "standard input") : path;
  std::fprintf(stderr, "Error: cannot %s %s: %s\n", verb, name, std::strerror(err));
  return 1;
}

int flush_and_close(std::FILE* stream, bool close_it) {
  int err = 0;
  // A failed write may have left only the error indicator behind; fflush retries what is
  // still buffered and reports the system's reason.
  if (std::fflush(stream) != 0) err = errno;
  if (err == 0 && std::ferror(stream)) err = EIO;
  if (close_it && std::fclose(stream) != 0 && err == 0) err = errno;
  return err;
}

namespace {
bool open_stream(const char* path, const char* mode, std::FILE* standard, StreamHandle& stream) {
  if (is_dash(path)) {
    set_binary_mode(standard);
    stream.file = standard;
    stream.owned = false;
    return true;
  }
  stream.file = std::fopen(path, mode);
  if (stream.file == nullptr) {
    std::perror(path);
    return false;
  }
  stream.owned = true;
  return true;
}
}  // namespace

bool open_input(const char* path, StreamHandle& stream) {
  return open_stream(path, "rb", stdin, stream);
}

bool open_output(const char* path, StreamHandle& stream) {
  return open_stream(path, "wb", stdout, stream);
}
