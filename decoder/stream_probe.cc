// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/stream_probe.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool starts_with(const ReadAhead& p, const char* signature) {
  return p.starts_with(signature, static_cast<int>(std::strlen(signature)));
}

const char* probe(std::FILE* in, ReadAhead& prefix, std::uint64_t& skipped) {
  prefix.count = 0;
  prefix.next = 0;
  prefix.fill(in, 4);
  if (starts_with(prefix, "RIFF")) return "a WAV file";
  if (starts_with(prefix, "OggS")) return "an Ogg file";
  if (starts_with(prefix, "fLaC")) return "a FLAC file";
  if (starts_with(prefix, "ID3")) return "an MP3 file";

  // Markup, after white space and a UTF-8 byte order mark: a web page or an XML document.
  int at = starts_with(prefix, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < prefix.count && is_space(prefix.bytes[at])) ++at;
  if (at == prefix.count && prefix.count == 4) {
    int c;
    while ((c = read_byte(in)) != EOF && is_space(c)) ++skipped;
    if (c == EOF) return nullptr;
    prefix.bytes[prefix.count++] = static_cast<unsigned char>(c);
  }
  if (at < prefix.count && prefix.bytes[at] == '<') return "a web page or XML document";
  return nullptr;
}

}  // namespace

const char* probe_voice_stream(std::FILE* in, ReadAhead& prefix, std::uint64_t& skipped) {
  const char* kind = probe(in, prefix, skipped);
  // The record reader takes the prefix first and must meet the end of the input where a read
  // of the whole stream would: only past the prefix.
  if (std::feof(in) && !std::ferror(in)) std::clearerr(in);
  return kind;
}
