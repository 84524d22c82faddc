// SPDX-License-Identifier: BSD-3-Clause
#include "common/program_facts.h"

#include <speex/speex.h>

#include <cstdio>
#include <cstdlib>

const char* speex_version() {
  const char* version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  return version;
}

void print_copyright() { std::fputs("Copyright (C) 2026 The voxpack-hl authors\n", stdout); }

// Text without leading digits gives 0, trailing text is ignored, and with a 64-bit long
// "4294967297" wraps to 1 in the cast.
int to_int(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }
