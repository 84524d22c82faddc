// SPDX-License-Identifier: BSD-3-Clause
// The codec's version, asked of the library.
#include "common/codec_facts.h"

#include <speex/speex.h>

// Passes on the Speex library's version string, and destroys decoder states with the library's own
// call.
const char* speex_version() {
  const char* version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  return version;
}

void DecoderStateDeleter::operator()(void* state) const { speex_decoder_destroy(state); }
