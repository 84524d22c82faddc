// SPDX-License-Identifier: BSD-3-Clause
// The FLAC file libsndfile leaves unmade for a message that holds no samples (it writes
// nothing at all), made whole: its metadata alone, which opens and reads as 0 samples.
#pragma once

#include <cstdio>
#include <string>

// The tags of an empty FLAC file, as libsndfile names them.
struct EmptyTags {
  std::string title;
  std::string date;
  std::string software;
};

// Writes a whole FLAC file of no samples at `rate` Hz in `channels` channels into `file`, when
// it is still empty. Returns 0 or the errno of the failed write.
int complete_empty_flac(std::FILE* file, int rate, int channels, const EmptyTags& tags);
