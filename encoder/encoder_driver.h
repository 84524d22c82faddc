// SPDX-License-Identifier: BSD-3-Clause
// The encoder driver: one run of voxpack-hl from an input path to an output path.
#pragma once

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <tuple>

#include "encoder/pcm_input.h"
#include "encoder/tam_input.h"
#include "platform/platform.h"

// Every option value of voxpack-hl, at its default until the command line changes it.
struct EncoderSettings {
  int forced_mode = -1;         // -1 none, 0 narrowband, 1 wideband, 2 ultra-wideband
  int quality = -1;             // negative: no quality request
  float quality_float = -1.0f;  // the same text read as a float: the VBR quality
  int bitrate = 0;              // 0: not set
  bool vbr = false;
  int vbr_max_bitrate = 0;  // 0: not set
  int abr = 0;              // 0: ABR off
  bool vad = false;
  bool dtx = false;
  int complexity = 3;
  int nframes = 1;  // codec frames per record, 1 to 10
  bool denoise = false;
  bool agc = false;
  bool skeleton = false;
  bool quiet = false;
  bool verbose = false;
  bool tam = false;      // make the stream the answering machine plays from any input
  PcmFormat raw_format;  // how raw (non-WAV) input is laid out

  // Every field above, for comparing two settings: a new field is added here too.
  auto fields() const {
    return std::tie(forced_mode, quality, quality_float, bitrate, vbr, vbr_max_bitrate, abr, vad,
                    dtx, complexity, nframes, denoise, agc, skeleton, quiet, verbose, tam,
                    raw_format.rate, raw_format.channels, raw_format.bits,
                    raw_format.little_endian);
  }
};

// What the first bytes of the input said: WAV (its header read) or raw PCM.
struct PcmSource {
  PcmFormat format;  // the raw format, or what the WAV header gave
  bool wav = false;
  std::int64_t remaining = 0;  // WAV only: data bytes not read yet
  std::array<unsigned char, PROBE_LENGTH> probe{};
  int probed = 0;                     // raw only: probe bytes obtained, the start of the audio
  TamConverter* converter = nullptr;  // with --tam, when the input needs converting
};

// Reads the probe and, when it begins with "RIFF", the WAV header, leaving `in` at the first
// sample byte; refuses compressed and foreign audio files. Returns 0, or -1 after printing why
// (`in_path` names the input in messages).
int probe_pcm_input(std::FILE* in, const char* in_path, const EncoderSettings& settings,
                    PcmSource& source);

// With --tam: checks the input's rate, says what is converted and starts `converter` when the
// input is not 8000 Hz mono already. Sets `codec_format` to what the codec is given. Returns
// false after printing why the input cannot be converted.
bool prepare_tam_input(const EncoderSettings& settings, PcmSource& source, TamConverter& converter,
                       PcmFormat& codec_format);

struct EncoderStateDeleter {
  void operator()(void* state) const;
};
struct PreprocessStateDeleter {
  void operator()(SpeexPreprocessState* state) const;
};

// The codec side of a run: encoder, optional preprocessor and the bit packer of one record.
struct SpeexEncoding {
  std::unique_ptr<void, EncoderStateDeleter> encoder;
  std::unique_ptr<SpeexPreprocessState, PreprocessStateDeleter> preprocess;
  const SpeexMode* mode = nullptr;
  int rate = 0;  // the rate the codec is told
  int channels = 1;
  int frame_size = 0;  // samples per channel, asked of the codec
  int lookahead = 0;   // the codec's delay, one frame more with the preprocessor
  SpeexBits bits;

  SpeexEncoding() { speex_bits_init(&bits); }
  ~SpeexEncoding() { speex_bits_destroy(&bits); }
  SpeexEncoding(const SpeexEncoding&) = delete;
  SpeexEncoding& operator=(const SpeexEncoding&) = delete;
};

// Chooses the mode and rate for `format`, prints the rate notice and the announcement and
// creates the encoder. Returns false after printing why the input cannot be encoded.
bool start_encoder(const EncoderSettings& settings, const PcmFormat& format, SpeexEncoding& codec);

// Makes the codec requests of the set-up, in their order, and creates the preprocessor when
// asked for. Prints the set-up's warnings.
void configure_encoder(const EncoderSettings& settings, SpeexEncoding& codec);

// How the frame loop ended.
enum class FrameLoopEnd { input_done, read_failed, write_failed, packet_too_long };
struct FrameLoopResult {
  FrameLoopEnd end = FrameLoopEnd::input_done;
  int error = 0;                 // errno of a failed read or write
  std::int64_t odd_records = 0;  // records written whose payload is not 38 bytes
};

// Encodes every frame of `in` into records on `out` and flushes the lookahead. Stops at the
// first failed read or write, before writing anything more; a packet too long for a record is
// said on stderr.
FrameLoopResult encode_frames(const EncoderSettings& settings, SpeexEncoding& codec,
                              PcmSource& source, std::FILE* in, std::FILE* out);

// The encoder from a configured codec on: encodes `in` into `out`, closes `out` and reports what
// failed, naming the streams by their paths; after a run that succeeded, warns when the stream
// will not play on the answering machine. Returns the exit status.
int encode_open_streams(const EncoderSettings& settings, SpeexEncoding& codec, PcmSource& source,
                        std::FILE* in, const char* in_path, StreamHandle& out,
                        const char* out_path);

// Encodes `in_path` into a voice record stream at `out_path` ("-" for either standard stream).
// Prints its announcements, warnings and errors on stderr and returns the exit status.
int run_encoder(const EncoderSettings& settings, const char* in_path, const char* out_path);
