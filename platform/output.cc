// SPDX-License-Identifier: BSD-3-Clause
#include "platform/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/report.h"

namespace {

// The output file of the run in progress, while it may still be removed: a regular file that
// the run created or emptied. Read by the signal handler, so a plain pointer to a string that
// outlives the registration.
const char* volatile tracked_output = nullptr;

extern "C" void remove_output_and_reraise(int signal_number) {
  const char* path = tracked_output;
  if (path != nullptr) unlink(path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void clean_up_output_on_signals() {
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

NamedOutput::~NamedOutput() {
  if (made_file_) tracked_output = nullptr;
}

bool NamedOutput::differs_from(std::FILE* input) {
  if (path_[0] == '\0') return true;
  struct stat in_st {};
  struct stat out_st {};
  // With standard output closed, the input took its descriptor: no file is written through it.
  if (fstat(fileno(input), &in_st) != 0 || (is_dash(path_) && fileno(input) == fileno(stdout))) {
    return true;
  }
  // Standard output is what it was opened on by the shell: `>> in` and `1<> in` name the input.
  const int found = is_dash(path_) ? fstat(fileno(stdout), &out_st) : stat(path_, &out_st);
  if (found != 0 || !S_ISREG(in_st.st_mode) || in_st.st_dev != out_st.st_dev ||
      in_st.st_ino != out_st.st_ino) {
    return true;
  }
  if (is_dash(path_)) {
    report_text("Error: standard output is the input file; refusing to overwrite it\n");
  } else {
    report("Error: the output %s is the input file; refusing to overwrite it\n", path_);
  }
  return false;
}

std::FILE* NamedOutput::open() {
  if (is_dash(path_)) {
    set_binary_mode(stdout);
    set_stream_buffer(stdout, true, buffer_);
    stream_ = StreamHandle(
        stdout, standard_ == StandardOutput::owned ? Ownership::owned : Ownership::borrowed);
    return stream_.get();
  }
  std::FILE* file = std::fopen(path_, "wb");
  if (file == nullptr) {
    report_system_error(path_, errno);
    return nullptr;
  }
  set_stream_buffer(file, true, buffer_);
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {  // never a FIFO or a device
    made_file_ = true;
    tracked_output = path_;
  }
  stream_ = StreamHandle(file, Ownership::owned);
  return stream_.get();
}

int NamedOutput::close() { return stream_.close(); }

bool NamedOutput::commit() {
  if (made_file_) tracked_output = nullptr;
  made_file_ = false;
  return true;
}

void NamedOutput::abandon() {
  stream_ = StreamHandle();
  if (!made_file_) return;
  tracked_output = nullptr;
  made_file_ = false;
  unlink(path_);
}
