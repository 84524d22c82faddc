// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/batch.h"

#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/report.h"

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

// The output file name of `input`, or "" when it does not fit a path.
std::string output_name_of(const char* input) {
  char name[PATH_MAX];
  return output_name(input, name, sizeof name) ? std::string(name) : std::string();
}

// What is refused before anything is written: standard input, and two inputs with one output.
bool inputs_acceptable(const char* dir, int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(paths[i], "-") == 0) {
      report_text("Error: --output-dir decodes files: standard input (-) cannot be one of them\n");
      return false;
    }
  }
  // Ordered by output name, two inputs with the same one stand side by side.
  std::vector<std::pair<std::string, const char*>> named;
  named.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) named.emplace_back(output_name_of(paths[i]), paths[i]);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < named.size(); ++i) {
    if (named[i - 1].first == named[i].first) {
      char path[PATH_MAX];
      batch_output_path(dir, named[i].second, path, sizeof path);
      report("Error: %s and %s would both be written to %s\n", named[i - 1].second, named[i].second,
             path);
      return false;
    }
  }
  return true;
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
    report_system_error(dir, errno);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    report("Error: %s is not a directory\n", dir);
    return 1;
  }
  if (!inputs_acceptable(dir, count, paths)) return 1;

  int status = 0;
  char out_path[PATH_MAX];
  for (int i = 0; i < count; ++i) {
    if (!batch_output_path(dir, paths[i], out_path, sizeof out_path)) {
      report("Error: the output name of %s is too long\n", paths[i]);
      status = 1;
      continue;
    }
    if (settings.skip_existing && access(out_path, F_OK) == 0) {
      if (!settings.quiet) report("Skipping %s: %s exists\n", paths[i], out_path);
      continue;
    }
    // A fresh decoder, and the packet-loss draws where a run of its own starts them.
    DecoderSettings single = settings;
    std::srand(1);
    if (run_decoder(single, paths[i], out_path) != 0) status = 1;
  }
  return status;
}
