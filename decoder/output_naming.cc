// SPDX-License-Identifier: BSD-3-Clause
// The table of containers and their suffixes, and the tags a message gives its output.
#include "decoder/output_naming.h"

#include <sys/stat.h>

#include <utility>

#include "common/file_kinds.h"
#include "platform/platform.h"

namespace {

// The decoder's containers by the suffix of an output's name, in any case; the first of each is
// the suffix that --format gives its outputs.
const struct {
  Container container;
  const char* suffix;
} CONTAINER_SUFFIXES[] = {{Container::wav, ".wav"},    {Container::flac, ".flac"},
                          {Container::opus, ".opus"},  {Container::vorbis, ".ogg"},
                          {Container::vorbis, ".oga"}, {Container::mp3, ".mp3"}};

}  // namespace

Container container_by_name(const char* name) {
  for (const auto& c : CONTAINER_SUFFIXES) {
    if (has_suffix(name, c.suffix)) return c.container;
  }
  return Container::raw;
}

const char* container_suffix(Container container) {
  for (const auto& c : CONTAINER_SUFFIXES) {
    if (c.container == container) return c.suffix;
  }
  return ".raw";
}

bool takes_tags(Container container) {
  return container == Container::flac || container == Container::opus ||
         container == Container::vorbis || container == Container::mp3;
}

void describe_message(const char* in_path, std::string title, bool keep_time, AudioPlan& plan) {
  // A WAV or raw output takes nothing of its message but, with keep_time, its time.
  const bool tagged = takes_tags(plan.container);
  struct stat st {};
  if ((!tagged && !keep_time) || is_dash(in_path) || stat(in_path, &st) != 0) return;
  if (tagged) {
    plan.title = std::move(title);
    plan.date = utc_time_text(st.st_mtim);
  }
  if (keep_time) {
    plan.file.mtime_sec = st.st_mtim.tv_sec;
    plan.file.mtime_nsec = st.st_mtim.tv_nsec;
  }
}
