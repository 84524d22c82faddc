// SPDX-License-Identifier: BSD-3-Clause
// The decoder driver: one run of voxunpack-hl from a voice record stream to PCM.
#pragma once

#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "decoder/pcm_output.h"
#include "record_stream/record_stream.h"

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
  bool info = false;                 // summarise each input instead of writing its audio
  bool json = false;                 // the summary as JSON lines
  bool wav = false;                  // a WAV header on standard output too
  const char* output_dir = nullptr;  // decode every operand into this folder
  bool skip_existing = false;        // with output_dir: pass over inputs whose output exists

  // Every field above, for comparing two settings: a new field is added here too.
  auto fields() const {
    return std::tie(enhancement, forced_mode, channels, rate, packet_loss, frames_per_record, quiet,
                    verbose, info, json, wav, output_dir, skip_existing);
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

// A stream being decoded: the file, and the bytes already taken from its start to look at them.
struct VoiceInput {
  std::FILE* file = nullptr;
  StreamPrefix prefix;
  int read_error = 0;                // errno of a read error while taking the prefix
  std::uint64_t prefix_skipped = 0;  // white space read past the prefix
};

// What --info reports of a stream: the figures of the audio that decoding it writes.
struct StreamSummary {
  std::uint64_t records = 0;          // records read
  std::uint64_t frames = 0;           // codec frames decoded
  std::uint64_t speech_frames = 0;    // frames whose level is above SPEECH_LEVEL_DBFS
  std::uint64_t skipped_bytes = 0;    // bytes passed over to find a record
  std::uint64_t damaged_records = 0;  // records where the codec reported an error or overflow
  int peak = 0;                       // the largest sample magnitude, 0 to 32768
};

// The frame level (root mean square, dB below full scale) above which a frame counts as speech.
constexpr double SPEECH_LEVEL_DBFS = -40.0;

// Where decoded frames go: written to `output`, tallied in `summary` (which then also takes the
// damaged records that a run otherwise reports on stderr), or both. Either may be null.
struct FrameSink {
  PcmOutput* output = nullptr;
  StreamSummary* summary = nullptr;
};

// Decodes every record of `input` into `sink`. Returns 0, or the errno of a read error.
int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                         FrameSink sink);

// Reads the first bytes of `input` and refuses, naming it by `in_path`, what is certainly no
// voice record stream. Returns 0, or 1 after printing why; a read error is kept in `input` for
// the record loop to report.
int check_voice_input(VoiceInput& input, const char* in_path);

// The decoder from a set-up codec and an open output on: decodes `input` into `output`,
// finishes and closes the output and reports what failed (`in_path` names the input). Returns
// the exit status.
int decode_open_streams(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                        const char* in_path, PcmOutput& output);

// Decodes `in_path` ("-": standard input) into `out_path` ("" refused, "-": standard output).
// Prints its texts on stderr and returns the exit status.
int run_decoder(DecoderSettings& settings, const char* in_path, const char* out_path);
