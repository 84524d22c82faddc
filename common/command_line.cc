// SPDX-License-Identifier: BSD-3-Clause
#include "common/command_line.h"

#include <cstdio>
#include <cstdlib>

void print_copyright() { std::fputs("Copyright (C) 2026 The voxpack-hl authors\n", stdout); }

int to_int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }
