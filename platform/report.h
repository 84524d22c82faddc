// SPDX-License-Identifier: BSD-3-Clause
// Everything the programs say on standard error goes through here: announcements, bit-rate
// displays, warnings and errors. Each call reaches the stream in one write, so that the lines
// of programs run side by side never tear.
#pragma once

#include <cstdio>

// Prints `format` with its arguments, as printf does, in one write. Most texts end in a newline;
// the bit-rate displays do not.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints `text` as it stands.
void report_text(const char* text);

// What perror prints: "NAME: the system's text for `err`".
void report_system_error(const char* name, int err);

enum class StandardStream { input, output };

// How messages name `path`: the path itself, or "standard input" / "standard output" for "-".
const char* display_name(const char* path, StandardStream dash_means);

// "Error: cannot read NAME: REASON", NAME being the path or "standard input" for "-", and
// REASON the system's text for `err`.
void report_read_error(const char* path, int err);

// The same for a failed write, flush or close: "Error: cannot write NAME: REASON", NAME being
// "standard output" for "-".
void report_write_error(const char* path, int err);

// Where the texts go: standard error unless a test redirects them. Returns the previous one.
std::FILE* set_report_stream(std::FILE* stream);
