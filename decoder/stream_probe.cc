// SPDX-License-Identifier: BSD-3-Clause
// The signatures of the files that are no voice record stream, looked for in the first bytes.
#include "decoder/stream_probe.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/file_kinds.h"
#include "platform/platform.h"
#include "record_stream/record_stream.h"

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool starts_with(const ReadAhead& p, const char* signature) {
  return p.starts_with(signature, static_cast<int>(std::strlen(signature)));
}

// Whether `p` (`n` bytes) continues a '<' as the start of a tag: "<html", "<!DOCTYPE",
// "<?xml", "</p", "<!--", not a '<' that binary bytes follow.
bool starts_a_tag(const unsigned char* p, int n) {
  if (n < 1 || !(std::isalpha(p[0]) || p[0] == '!' || p[0] == '?' || p[0] == '/')) return false;
  int i = 1;
  while (i < n && (std::isalnum(p[i]) || p[i] == '-' || p[i] == '_' || p[i] == ':' || p[i] == '.'))
    ++i;
  return i == n || p[i] == '>' || p[i] == '/' || is_space(p[i]);
}

// Whether the `n` bytes begin a UTF-8 sequence that more bytes would complete: a lead byte that
// starts one, and only continuation bytes after it.
bool is_cut_sequence(const unsigned char* p, int n) {
  const int length = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
                     : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                     : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                    : 0;
  if (n >= length) return false;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  return true;
}

// Whether the `n` bytes are text: printable ASCII, white space and whole UTF-8 sequences. When
// `more_follows`, the last bytes may begin a sequence cut off by the end of what was read.
bool is_text(const unsigned char* p, int n, bool more_follows) {
  for (int i = 0; i < n;) {
    const auto left = static_cast<std::size_t>(n - i);
    const int k = utf8_sequence_length(p + i, left);
    if (k == 0) return more_follows && is_cut_sequence(p + i, n - i);
    if (k == 1 && !(is_space(p[i]) || (p[i] >= 0x20 && p[i] != 0x7F))) return false;
    i += k;
  }
  return true;
}

// How much of a start that reads as text is looked at to tell a text file from a stream.
constexpr int TEXT_LOOK = 4096;

const char* probe(std::FILE* in, ReadAhead& prefix, std::uint64_t& skipped) {
  prefix.count = 0;
  prefix.next = 0;
  // Files of another kind, on the evidence that the encoder refuses them on too.
  const char* described = file_kind(sniff_kind(in, prefix)).described;
  if (described != nullptr) return described;

  // Markup, after white space and a UTF-8 byte order mark: a web page or an XML document.
  int at = starts_with(prefix, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < prefix.count && is_space(prefix.bytes[at])) ++at;
  if (at == prefix.count && at > 0) {  // white space only so far: read on past it
    int c;
    while ((c = read_byte(in)) != EOF && is_space(c)) ++skipped;
    if (c == EOF) return nullptr;
    prefix.bytes[prefix.count++] = static_cast<unsigned char>(c);
  }
  if (at < prefix.count && prefix.bytes[at] == '<') {
    prefix.fill(in, at + 40 - prefix.count);  // enough to read the tag's name
    if (starts_a_tag(prefix.bytes.data() + at + 1, prefix.count - at - 1)) {
      return file_kind(FileKind::markup).described;
    }
  }
  // Text with no record in it: the whole input read as text.
  if (is_text(prefix.bytes.data(), prefix.count, !std::feof(in))) {
    prefix.fill(in, TEXT_LOOK - prefix.count);
    const unsigned char* bytes = prefix.bytes.data();
    const bool words = std::find_if(bytes, bytes + prefix.count, [](unsigned char c) {
                         return !is_space(c);
                       }) != bytes + prefix.count;
    if (words && std::feof(in) && is_text(bytes, prefix.count, false) &&
        std::memchr(bytes, RECORD_SYNC_LENGTH, static_cast<std::size_t>(prefix.count)) == nullptr) {
      return file_kind(FileKind::text).described;
    }
  }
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
