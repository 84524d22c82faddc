// SPDX-License-Identifier: BSD-3-Clause
// The pieces of the JSON lines the programs print: strings that always parse, whatever bytes a
// name holds.
#pragma once

#include <cstdio>
#include <string>

// `text` as a JSON string: its UTF-8 as it is, U+FFFD for bytes that are no UTF-8, and
// escapes for quotes, backslashes and control characters.
void print_json_string(std::FILE* out, const char* text);

// Where a JSON string goes: a JSON line, or a page's script element, where "<", ">", "&",
// U+2028 and U+2029 are escaped too, so that nothing in it ("</script>", "<!--") can end or
// change the element.
enum class JsonIn { line, script };

// Appends `text` to `out` as print_json_string writes it, with the escapes of `where`.
void append_json_string(std::string& out, const std::string& text, JsonIn where = JsonIn::line);

// The start of a JSON line about `name`: "{\"file\": ...", with "file_hex" (the name's exact
// bytes) when it is not UTF-8.
void print_json_file(std::FILE* out, const char* name);
