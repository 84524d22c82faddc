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

// The message that what is said next is about (`name`, which must outlive the setting), or
// null for none: every line then starts with "NAME: " unless it already starts with the name
// and a colon. A plain single run has none, so its texts stay as they are.
void set_report_subject(const char* name);

// The last line said while a subject was set (without its newline or the subject's prefix),
// for a caller that repeats it elsewhere (the JSON error lines of --info).
const char* last_report_line();

// Makes the C library's `stderr`, through which the codec library prints its own notices, a
// stream that says each line as report() does (prefixed with the subject, in one write).
void prefix_library_notices();

// The same for the temporary copy of an input that cannot be made or written: "Error: cannot
// make a temporary copy of NAME: REASON".
void report_copy_error(const char* path, int err);

// Where the texts go: standard error unless a test redirects them. Returns the previous one.
std::FILE* set_report_stream(std::FILE* stream);
