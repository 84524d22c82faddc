// The encoder driver: one run of voxpack-hl from an input path to an output path.
#pragma once

#include "encoder/pcm_input.h"

// Every option value of voxpack-hl, at its default until the command line changes it.
struct EncoderSettings {
  int forced_mode = -1;         // -1 none, 0 narrowband, 1 wideband, 2 ultra-wideband
  int quality = -1;             // negative: no quality request
  float quality_float = -1.0f;  // the same text read as a float: the VBR quality
  int bitrate = 0;              // 0: not set
  bool vbr = false;
  int vbr_max_bitrate = 0;      // 0: not set
  int abr = 0;                  // 0: ABR off
  bool vad = false;
  bool dtx = false;
  int complexity = 3;
  int nframes = 1;              // codec frames per record, 1 to 10
  bool denoise = false;
  bool agc = false;
  bool skeleton = false;
  bool quiet = false;
  bool verbose = false;
  PcmFormat raw_format;         // how raw (non-WAV) input is laid out
};

// Encodes `in_path` into a voice record stream at `out_path` ("-" for either standard stream).
// Prints its announcements, warnings and errors on stderr and returns the exit status.
int run_encoder(const EncoderSettings& settings, const char* in_path, const char* out_path);
