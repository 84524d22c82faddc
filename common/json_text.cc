// SPDX-License-Identifier: BSD-3-Clause
// Escaping any bytes as a JSON string, UTF-8 kept where it is valid.
#include "common/json_text.h"

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/report.h"

// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
// that is not UTF-8 written as U+FFFD, so that the line always parses.
void append_json_string(std::string& out, const std::string& text, JsonIn where) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  const bool script = where == JsonIn::script;
  while (n > 0) {
    const unsigned char c = *p;
    const int k = utf8_sequence_length(p, n);
    char escaped[8];
    if (k == 0) {
      out += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (script && (c == '<' || c == '>' || c == '&'))) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (script && k == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";  // line ends to a script
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(k));
    }
    const std::size_t step = k == 0 ? 1 : static_cast<std::size_t>(k);
    p += step;
    n -= step;
  }
  out += '"';
}

void print_json_string(std::FILE* out, const char* text) {
  std::string quoted;
  append_json_string(quoted, text);
  std::fwrite(quoted.data(), 1, quoted.size(), out);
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
