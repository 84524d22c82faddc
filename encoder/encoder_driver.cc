// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/encoder_driver.h"

#include <speex/speex_stereo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "record_stream/record_stream.h"

namespace {

constexpr int PACKET_BYTES = 2000;

// The refusals of a rate, each text once. Both return -1.
int say_rate_too_high(int rate) {
  std::fprintf(stderr, "Error: sampling rate too high: %d Hz, try down-sampling\n", rate);
  return -1;
}
int say_rate_too_low(int rate) {
  std::fprintf(stderr, "Error: Sampling rate too low: %d Hz\n", rate);
  return -1;
}

// Picks the codec mode for `rate` (0 becomes the mode's default rate). Returns the mode id, or
// -1 after printing why the rate cannot be encoded.
int select_mode(int forced_mode, int& rate) {
  if (forced_mode < 0) {
    if (rate == 0) {
      rate = 8000;
      return SPEEX_MODEID_NB;
    }
    if (rate > 48000) return say_rate_too_high(rate);
    if (rate > 25000) return SPEEX_MODEID_UWB;
    if (rate > 12500) return SPEEX_MODEID_WB;
    if (rate >= 6000) return SPEEX_MODEID_NB;
    return say_rate_too_low(rate);
  }

  if (rate == 0) {
    rate = MODE_RATE[forced_mode];
    return forced_mode;
  }
  if (rate > 48000) return say_rate_too_high(rate);
  const char* name = speex_lib_get_mode(forced_mode)->modeName;
  const char* suggestion = nullptr;
  if (rate > 25000) {
    if (forced_mode != SPEEX_MODEID_UWB) suggestion = "ultra-wideband";
  } else if (rate > 12500) {
    if (forced_mode != SPEEX_MODEID_WB) suggestion = "wideband";
  } else if (rate >= 6000) {
    if (forced_mode != SPEEX_MODEID_NB) suggestion = "narrowband";
  } else {
    std::fprintf(stderr, "Error: sampling rate too low: %d Hz\n", rate);
    return -1;
  }
  if (suggestion != nullptr) {
    std::fprintf(stderr,
                 "Warning: Trying to encode in %s at %d Hz. I'll do it but I suggest you try %s "
                 "instead\n",
                 name, rate, suggestion);
  }
  return forced_mode;
}

// The codec indexes its tables with the VBR quality unchecked.
float clamp_vbr_quality(float q) {
  if (std::isnan(q)) return 0.0f;
  return std::min(10.0f, std::max(0.0f, q));
}

}  // namespace

void EncoderStateDeleter::operator()(void* state) const { speex_encoder_destroy(state); }

void PreprocessStateDeleter::operator()(SpeexPreprocessState* state) const {
  speex_preprocess_state_destroy(state);
}

int probe_pcm_input(std::FILE* in, const char* in_path, const EncoderSettings& settings,
                    PcmSource& source) {
  source.format = settings.raw_format;
  source.probed = static_cast<int>(std::fread(source.probe.data(), 1, PROBE_LENGTH, in));
  if (std::ferror(in)) return report_read_error(in_path, errno), -1;
  if (source.probed < 4 || std::memcmp(source.probe.data(), "RIFF", 4) != 0) {
    const char* kind = foreign_audio_kind(source.probe.data(), source.probed);
    if (kind == nullptr) return 0;
    std::fprintf(stderr,
                 "Error: %s is %s audio, not WAV or raw PCM; convert it first, for example with "
                 "sox (see man voxpack-hl)\n",
                 display_name(in_path, StandardStream::input), kind);
    return -1;
  }

  std::uint32_t data_size = 0;
  PcmFormat& f = source.format;
  const WavRates rates = settings.tam ? WavRates::resampled : WavRates::codec;
  const int scanned = scan_wav_header(in, f.rate, f.channels, f.bits, data_size, rates);
  if (std::ferror(in)) return report_read_error(in_path, errno), -1;
  if (scanned == -1) return -1;
  source.wav = true;
  source.format.little_endian = true;
  source.remaining = data_size;
  source.probed = 0;
  return 0;
}

bool prepare_tam_input(const EncoderSettings& settings, PcmSource& source, TamConverter& converter,
                       PcmFormat& codec_format) {
  codec_format = source.format;
  const int rate = source.format.rate == 0 ? TAM_RATE : source.format.rate;
  if (rate > RESAMPLED_MAX_RATE) return say_rate_too_high(rate), false;
  if (rate < RESAMPLED_MIN_RATE) return say_rate_too_low(rate), false;
  codec_format.rate = TAM_RATE;
  codec_format.channels = 1;
  if (rate == TAM_RATE && source.format.channels == 1) return true;  // already what plays

  if (!settings.quiet) {
    std::fprintf(stderr, "Converting %d Hz %s to %d Hz mono\n", rate,
                 source.format.channels == 2 ? "stereo" : "mono", TAM_RATE);
  }
  PcmFormat input = source.format;
  input.rate = rate;
  if (!converter.start(input)) return false;
  source.converter = &converter;
  return true;
}

bool start_encoder(const EncoderSettings& settings, const PcmFormat& format, SpeexEncoding& codec) {
  int rate = format.rate;
  const int mode_id = select_mode(settings.forced_mode, rate);
  if (mode_id < 0) return false;
  codec.mode = speex_lib_get_mode(mode_id);
  codec.rate = rate;
  codec.channels = format.channels;

  if (!settings.quiet) {
    if (rate != 8000 && rate != 16000 && rate != 32000) {
      std::fprintf(stderr,
                   "Warning: Speex is only optimized for 8, 16 and 32 kHz. It will still work at "
                   "%d Hz but your mileage may vary\n",
                   rate);
    }
    std::fprintf(stderr, "Encoding %d Hz audio using %s mode (%s)\n", rate, codec.mode->modeName,
                 format.channels == 2 ? "stereo" : "mono");
  }

  codec.encoder.reset(speex_encoder_init(codec.mode));
  if (!codec.encoder) {
    std::fputs("Error: cannot create the Speex encoder\n", stderr);
    return false;
  }
  return true;
}

// The codec requests of the set-up, in this order: the order changes the bit-stream.
void configure_encoder(const EncoderSettings& settings, SpeexEncoding& codec) {
  void* enc = codec.encoder.get();
  int rate = codec.rate;
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &codec.frame_size);
  int complexity = settings.complexity;
  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &rate);

  if (settings.quality >= 0) {
    if (settings.vbr) {
      if (settings.vbr_max_bitrate > 0) {
        int max_bitrate = settings.vbr_max_bitrate;
        speex_encoder_ctl(enc, SPEEX_SET_VBR_MAX_BITRATE, &max_bitrate);
      }
      float vbr_quality = clamp_vbr_quality(settings.quality_float);
      speex_encoder_ctl(enc, SPEEX_SET_VBR_QUALITY, &vbr_quality);
    } else {
      int quality = settings.quality;
      speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    }
  }
  if (settings.bitrate != 0) {
    if (settings.quality >= 0 && settings.vbr) {
      std::fputs("Warning: --bitrate option is overriding --quality\n", stderr);
    }
    int bitrate = settings.bitrate;
    speex_encoder_ctl(enc, SPEEX_SET_BITRATE, &bitrate);
  }
  int on = 1;
  if (settings.vbr) {
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &on);
  } else if (settings.vad) {
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &on);
  }
  if (settings.dtx) {
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &on);
    if (!settings.vbr && !settings.vad && settings.abr == 0) {
      std::fputs("Warning: --dtx is useless without --vad, --vbr or --abr\n", stderr);
    }
  }
  if (settings.vad && (settings.vbr || settings.abr != 0)) {
    std::fputs("Warning: --vad is already implied by --vbr or --abr\n", stderr);
  }
  if (settings.skeleton) {
    std::fputs("Warning: Enabling skeleton output may cause some decoders to fail.\n", stderr);
  }
  if (settings.abr != 0) {
    int abr = settings.abr;
    speex_encoder_ctl(enc, SPEEX_SET_ABR, &abr);
  }
  speex_encoder_ctl(enc, SPEEX_GET_LOOKAHEAD, &codec.lookahead);

  if (settings.denoise || settings.agc) {
    codec.preprocess.reset(speex_preprocess_state_init(codec.frame_size, codec.rate));
    int denoise = settings.denoise ? 1 : 0;
    int agc = settings.agc ? 1 : 0;
    speex_preprocess_ctl(codec.preprocess.get(), SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(codec.preprocess.get(), SPEEX_PREPROCESS_SET_AGC, &agc);
    codec.lookahead += codec.frame_size;
  }
}

namespace {

// The stream-facing side of the frame loop: the reads that fill `frame` and the records written.
struct FrameIo {
  const EncoderSettings& settings;
  SpeexEncoding& codec;
  PcmSource& source;
  std::FILE* in;
  std::FILE* out;

  // Reads the next frame into `frame`, the probe bytes of raw input in front of the first.
  // Returns the samples delivered, or -1 with errno kept in `error` after a read error.
  int read_frame(std::int16_t* frame, int& error) {
    const PcmFormat& f = source.format;
    const PcmProbe probe{source.probe.data(), source.probed};
    const PcmProbe* first = source.probed > 0 ? &probe : nullptr;
    std::int64_t* remaining = source.wav ? &source.remaining : nullptr;
    const int got =
        source.converter != nullptr
            ? source.converter->read_frame(in, codec.frame_size, frame, first, remaining)
            : fetch_pcm_frame(in, codec.frame_size, f.bits, f.channels, f.little_endian, frame,
                              first, remaining);
    source.probed = 0;
    if (std::ferror(in)) {
      error = errno != 0 ? errno : EIO;
      return -1;
    }
    return got;
  }

  // Packs the frames encoded since the last record into one record.
  FrameLoopResult emit_record(std::array<unsigned char, PACKET_BYTES>& packet) {
    SpeexBits* bits = &codec.bits;
    speex_bits_insert_terminator(bits);
    const int count = speex_bits_write(bits, reinterpret_cast<char*>(packet.data()), PACKET_BYTES);
    speex_bits_reset(bits);
    if (count > MAX_RECORD_PAYLOAD) {
      std::fprintf(stderr,
                   "Error: a packet of %d bytes does not fit in a record (255 bytes at most); "
                   "use fewer frames per record\n",
                   count);
      return {FrameLoopEnd::packet_too_long, 0};
    }
    // A write the stream took into its buffer may still have failed to reach the file: the
    // error indicator tells.
    if (!write_voice_record(out, packet.data(), count) || std::ferror(out)) {
      return {FrameLoopEnd::write_failed, errno != 0 ? errno : EIO};
    }
    if (count != RECORD_SYNC_LENGTH) ++odd_records;
    return {};
  }

  std::int64_t odd_records = 0;
};

// The -V display: the bit-rate of the frame just encoded and, when the rate varies, the mean
// of the rates shown so far.
struct BitrateDisplay {
  double sum = 0.0;
  double count = 0.0;

  void show(const EncoderSettings& settings, void* encoder) {
    int bitrate = 0;
    speex_encoder_ctl(encoder, SPEEX_GET_BITRATE, &bitrate);
    std::fputc('\r', stderr);
    sum += bitrate;
    count += 1.0;
    if (settings.quiet) return;
    if (settings.vad || settings.vbr || settings.abr != 0) {
      std::fprintf(stderr, "Bitrate is use: %d bps  (average %d bps)   ", bitrate,
                   static_cast<int>(sum / count));
    } else {
      std::fprintf(stderr, "Bitrate is use: %d bps     ", bitrate);
    }
  }
};

}  // namespace

FrameLoopResult encode_frames(const EncoderSettings& settings, SpeexEncoding& codec,
                              PcmSource& source, std::FILE* in, std::FILE* out) {
  FrameIo io{settings, codec, source, in, out};
  // `frame` keeps each frame as read, since the flush passes encode it again; the stereo fold
  // and the preprocessor work in place on `work`.
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> work{};
  std::array<unsigned char, PACKET_BYTES> packet{};
  const bool transforms = codec.channels == 2 || codec.preprocess != nullptr;
  const auto frame_samples = static_cast<std::size_t>(codec.frame_size * codec.channels);
  void* encoder = codec.encoder.get();

  // Every way out reports how many records the machine would not take.
  auto done = [&io](FrameLoopResult result) {
    result.odd_records = io.odd_records;
    return result;
  };

  int read_error = 0;
  const int first = io.read_frame(frame.data(), read_error);
  if (first < 0) return done({FrameLoopEnd::read_failed, read_error});
  bool end_of_input = first == 0;
  std::int64_t samples_read = first;
  std::int64_t encoded = -codec.lookahead;
  std::int64_t frames_encoded = 0;
  BitrateDisplay display;

  while (!end_of_input || samples_read > encoded) {
    std::int16_t* samples = frame.data();
    if (transforms) {
      std::copy_n(frame.data(), frame_samples, work.data());
      samples = work.data();
    }
    if (codec.channels == 2) speex_encode_stereo_int(samples, codec.frame_size, &codec.bits);
    if (codec.preprocess) speex_preprocess_run(codec.preprocess.get(), samples);
    speex_encode_int(encoder, samples, &codec.bits);
    encoded += codec.frame_size;

    if (settings.verbose) display.show(settings, encoder);

    if (!end_of_input) {
      const int got = io.read_frame(frame.data(), read_error);
      if (got < 0) return done({FrameLoopEnd::read_failed, read_error});
      end_of_input = got == 0;
      samples_read += got;
    }

    ++frames_encoded;
    if (frames_encoded % settings.nframes == 0) {
      const FrameLoopResult r = io.emit_record(packet);
      if (r.end != FrameLoopEnd::input_done) return done(r);
    }
  }

  // The frames of a last, partial group hold real audio: they make one shorter record.
  if (frames_encoded % settings.nframes != 0) return done(io.emit_record(packet));
  return done({});
}

int encode_open_streams(const EncoderSettings& settings, SpeexEncoding& codec, PcmSource& source,
                        std::FILE* in, const char* in_path, StreamHandle& out,
                        const char* out_path) {
  const FrameLoopResult r = encode_frames(settings, codec, source, in, out.get());
  const int close_error = out.close();
  switch (r.end) {
    case FrameLoopEnd::read_failed:
      return report_read_error(in_path, r.error);
    case FrameLoopEnd::write_failed:
      return report_write_error(out_path, r.error);
    case FrameLoopEnd::packet_too_long:
    case FrameLoopEnd::input_done:
      break;
  }
  if (close_error != 0) return report_write_error(out_path, close_error);
  if (r.end != FrameLoopEnd::input_done) return 1;

  const bool plays = codec.mode == speex_lib_get_mode(SPEEX_MODEID_NB) && codec.rate == TAM_RATE &&
                     codec.channels == 1 && r.odd_records == 0;
  if (!plays) {
    // The last bit-rate display ends without a newline.
    if (settings.verbose && !settings.quiet) std::fputc('\n', stderr);
    std::fputs(
        "Warning: this stream will not play on the answering machine, which plays only "
        "38-byte records of 8000 Hz mono audio made at the default settings (see --tam)\n",
        stderr);
  }
  return 0;
}

int run_encoder(const EncoderSettings& settings, const char* in_path, const char* out_path) {
  StreamHandle input = open_input(in_path);
  if (!input) return 1;
  PcmSource source;
  if (probe_pcm_input(input.get(), in_path, settings, source) != 0) return 1;

  TamConverter converter;
  PcmFormat codec_format = source.format;
  if (settings.tam && !prepare_tam_input(settings, source, converter, codec_format)) return 1;

  SpeexEncoding codec;
  if (!start_encoder(settings, codec_format, codec)) return 1;

  if (output_is_input(input.get(), out_path)) return 1;
  StreamHandle output = open_output(out_path);
  if (!output) return 1;

  configure_encoder(settings, codec);
  return encode_open_streams(settings, codec, source, input.get(), in_path, output, out_path);
}
