// SPDX-License-Identifier: BSD-3-Clause
#include "common/json_text.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/report.h"

// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
// that is not UTF-8 written as U+FFFD, so that the line always parses.
void print_json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const unsigned char c = *p;
    const int k = utf8_sequence_length(p, n);
    if (k == 0) {
      std::fputs("\\ufffd", out);
    } else if (c == '"' || c == '\\') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
    } else {
      std::fwrite(p, 1, static_cast<std::size_t>(k), out);
    }
    const std::size_t step = k == 0 ? 1 : static_cast<std::size_t>(k);
    p += step;
    n -= step;
  }
  std::fputc('"', out);
}

// The "file" member of a JSON line, and "file_hex" with the name's exact bytes when it is not
// UTF-8, so that such a name can still be found.
void print_json_file(std::FILE* out, const char* name) {
  std::fputs("{\"file\": ", out);
  print_json_string(out, name);
  if (!is_utf8(name)) {
    std::fputs(", \"file_hex\": \"", out);
    for (const char* c = name; *c != '\0'; ++c) {
      std::fprintf(out, "%02x", static_cast<unsigned char>(*c));
    }
    std::fputc('"', out);
  }
}
