// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/batch.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The file name part of `path`: what follows its last slash.
const char* file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The output file name of `input` into `name` (`size` bytes). False when it does not fit.
bool output_name(const char* input, char* name, std::size_t size) {
  const char* base = file_name(input);
  std::size_t stem = std::strlen(base);
  if (stem >= 4 && strcasecmp(base + stem - 4, ".spx") == 0) stem -= 4;
  const int n = std::snprintf(name, size, "%.*s.wav", static_cast<int>(stem), base);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

// Orders inputs by their output name, so that two with the same one stand side by side.
int compare_output_names(const void* a, const void* b) {
  char left[PATH_MAX];
  char right[PATH_MAX];
  output_name(*static_cast<char* const*>(a), left, sizeof left);
  output_name(*static_cast<char* const*>(b), right, sizeof right);
  return std::strcmp(left, right);
}

// What is refused before anything is written: standard input, and two inputs with one output.
bool inputs_acceptable(const char* dir, int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(paths[i], "-") == 0) {
      std::fputs("Error: --output-dir decodes files: standard input (-) cannot be one of them\n",
                 stderr);
      return false;
    }
  }
  char** sorted = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<std::size_t>(count)));
  if (sorted == nullptr) {
    std::fputs("Error: out of memory\n", stderr);
    return false;
  }
  std::copy(paths, paths + count, sorted);
  std::qsort(sorted, static_cast<std::size_t>(count), sizeof(char*), compare_output_names);
  bool acceptable = true;
  for (int i = 1; i < count && acceptable; ++i) {
    if (compare_output_names(&sorted[i - 1], &sorted[i]) == 0) {
      char path[PATH_MAX];
      batch_output_path(dir, sorted[i], path, sizeof path);
      std::fprintf(stderr, "Error: %s and %s would both be written to %s\n", sorted[i - 1],
                   sorted[i], path);
      acceptable = false;
    }
  }
  std::free(sorted);
  return acceptable;
}

}  // namespace

bool batch_output_path(const char* dir, const char* input, char* path, std::size_t size) {
  char name[PATH_MAX];
  if (!output_name(input, name, sizeof name)) return false;
  const std::size_t length = std::strlen(dir);
  const char* separator = length > 0 && dir[length - 1] == '/' ? "" : "/";
  const int n = std::snprintf(path, size, "%s%s%s", dir, separator, name);
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

int run_decoder_batch(const DecoderSettings& settings, int count, char** paths) {
  const char* dir = settings.output_dir;
  struct stat st {};
  if (stat(dir, &st) != 0) {
    std::perror(dir);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Error: %s is not a directory\n", dir);
    return 1;
  }
  if (!inputs_acceptable(dir, count, paths)) return 1;

  int status = 0;
  // Lives as long as the process: the interrupt handler may remove the output it names.
  static char out_path[PATH_MAX];
  for (int i = 0; i < count; ++i) {
    if (!batch_output_path(dir, paths[i], out_path, sizeof out_path)) {
      std::fprintf(stderr, "Error: the output name of %s is too long\n", paths[i]);
      status = 1;
      continue;
    }
    if (settings.skip_existing && access(out_path, F_OK) == 0) {
      if (!settings.quiet) std::fprintf(stderr, "Skipping %s: %s exists\n", paths[i], out_path);
      continue;
    }
    // A fresh decoder, and the packet-loss draws where a run of its own starts them.
    DecoderSettings single = settings;
    std::srand(1);
    if (run_decoder(single, paths[i], out_path) != 0) {
      remove_output_file();
      status = 1;
    } else {
      keep_output_file();
    }
  }
  return status;
}
