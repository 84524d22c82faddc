// The decoder driver: one run of voxunpack-hl from a voice record stream to PCM.
#pragma once

#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include <cstdio>
#include <tuple>

#include "decoder/pcm_output.h"

// Every option value of voxunpack-hl, at its default until the command line changes it.
struct DecoderSettings {
  int enhancement = 1;        // perceptual enhancement, 1 on or 0 off
  int forced_mode = -1;       // -1 none (narrowband), 0 narrowband, 1 wideband, 2 ultra-wideband
  int channels = -1;          // -1 not forced, 1 mono, 2 stereo; the set-up leaves 1 or 2
  int rate = 0;               // the set-up replaces it with the mode's own rate
  float packet_loss = -1.0f;  // percentage of records to drop; 0 or less: none
  int frames_per_record = 2;  // codec frames decoded at most from one record
  bool quiet = false;
  bool verbose = false;

  // Every field above, for comparing two settings: a new field is added here too.
  auto fields() const {
    return std::tie(enhancement, forced_mode, channels, rate, packet_loss, frames_per_record, quiet,
                    verbose);
  }
};

// The codec side of a run: decoder, bit packer and the stereo state that the decoder points to.
struct SpeexDecoding {
  void* decoder = nullptr;
  const SpeexMode* mode = nullptr;
  int frame_size = 0;
  SpeexBits bits;
  SpeexStereoState stereo = SPEEX_STEREO_STATE_INIT;

  SpeexDecoding() { speex_bits_init(&bits); }
  ~SpeexDecoding();
  SpeexDecoding(const SpeexDecoding&) = delete;
  SpeexDecoding& operator=(const SpeexDecoding&) = delete;
};

// Creates and configures the decoder in `codec` and prints the "Decoding" line. Sets
// settings.rate and settings.channels. Returns false when the codec cannot create a decoder.
bool setup_decoder(DecoderSettings& settings, SpeexDecoding& codec);

// Decodes every record of `in` into `output`. Returns 0, or the errno of a read error of `in`.
int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, std::FILE* in,
                         PcmOutput& output);

// The decoder from a set-up codec and an open output on: decodes `in` into `output`, finishes
// and closes the output and reports what failed (`in_path` names the input). Returns the exit
// status.
int decode_open_streams(const DecoderSettings& settings, SpeexDecoding& codec, std::FILE* in,
                        const char* in_path, PcmOutput& output);

// Decodes `in_path` ("-": standard input) into `out_path` ("" refused, "-": standard output).
// Prints its texts on stderr and returns the exit status.
int run_decoder(DecoderSettings& settings, const char* in_path, const char* out_path);
