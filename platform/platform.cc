#include "platform/platform.h"

#include <cerrno>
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

bool is_same_file(std::FILE* stream, const char* path) {
  struct stat in_st {};
  struct stat out_st {};
  if (fstat(fileno(stream), &in_st) != 0 || stat(path, &out_st) != 0) return false;
  return S_ISREG(in_st.st_mode) && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

const char* describe_path(const char* path, bool is_output) {
  if (path[0] == '-' && path[1] == '\0') return is_output ? "standard output" : "standard input";
  return path;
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
  if (path[0] == '-' && path[1] == '\0') {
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
