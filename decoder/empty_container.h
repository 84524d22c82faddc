// SPDX-License-Identifier: BSD-3-Clause
// The files libsndfile leaves unfinished for a message that holds no samples, made whole: a
// FLAC of its metadata alone (libsndfile writes nothing at all) and an Ogg Opus stream closed
// by an end page that ends before its only packet (libsndfile stops after the headers, and
// then cannot read its own file back). Both then open and read as 0 samples.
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

// The end page that makes the Ogg Opus headers in `bytes` (a whole file as libsndfile wrote it)
// a stream of 0 samples: "" when a page there ends the stream already, or when they are no Opus
// headers.
std::string opus_end_page(const unsigned char* bytes, std::size_t count);
