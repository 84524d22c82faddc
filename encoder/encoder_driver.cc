#include "encoder/encoder_driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_stereo.h>

#include "platform/platform.h"
#include "record_stream/record_stream.h"

namespace {

constexpr int PACKET_BYTES = 2000;

struct EncoderDeleter {
  void operator()(void* state) const { speex_encoder_destroy(state); }
};
struct PreprocessDeleter {
  void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

struct Bits {
  SpeexBits bits;
  Bits() { speex_bits_init(&bits); }
  ~Bits() { speex_bits_destroy(&bits); }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;
};

// Picks the codec mode for `rate` (0 becomes the mode's default rate). Returns the mode id, or
// -1 after printing why the rate cannot be encoded.
int select_mode(int forced_mode, int& rate) {
  if (forced_mode < 0) {
    if (rate == 0) {
      rate = 8000;
      return SPEEX_MODEID_NB;
    }
    if (rate > 48000) {
      std::fprintf(stderr, "Error: sampling rate too high: %d Hz, try down-sampling\n", rate);
      return -1;
    }
    if (rate > 25000) return SPEEX_MODEID_UWB;
    if (rate > 12500) return SPEEX_MODEID_WB;
    if (rate >= 6000) return SPEEX_MODEID_NB;
    std::fprintf(stderr, "Error: Sampling rate too low: %d Hz\n", rate);
    return -1;
  }

  if (rate == 0) {
    static constexpr int default_rate[] = {8000, 16000, 32000};
    rate = default_rate[forced_mode];
    return forced_mode;
  }
  if (rate > 48000) {
    std::fprintf(stderr, "Error: sampling rate too high: %d Hz, try down-sampling\n", rate);
    return -1;
  }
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

// The codec requests of the set-up, in this order: the order changes the bit-stream.
void configure_encoder(void* enc, const EncoderSettings& s, int rate, int& frame_size,
                       int& lookahead) {
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &frame_size);
  int complexity = s.complexity;
  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &rate);

  if (s.quality >= 0) {
    if (s.vbr) {
      if (s.vbr_max_bitrate > 0) {
        int max_bitrate = s.vbr_max_bitrate;
        speex_encoder_ctl(enc, SPEEX_SET_VBR_MAX_BITRATE, &max_bitrate);
      }
      float vbr_quality = clamp_vbr_quality(s.quality_float);
      speex_encoder_ctl(enc, SPEEX_SET_VBR_QUALITY, &vbr_quality);
    } else {
      int quality = s.quality;
      speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    }
  }
  if (s.bitrate != 0) {
    if (s.quality >= 0 && s.vbr) {
      std::fputs("Warning: --bitrate option is overriding --quality\n", stderr);
    }
    int bitrate = s.bitrate;
    speex_encoder_ctl(enc, SPEEX_SET_BITRATE, &bitrate);
  }
  int on = 1;
  if (s.vbr) {
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &on);
  } else if (s.vad) {
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &on);
  }
  if (s.dtx) {
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &on);
    if (!s.vbr && !s.vad && s.abr == 0) {
      std::fputs("Warning: --dtx is useless without --vad, --vbr or --abr\n", stderr);
    }
  }
  if (s.vad && (s.vbr || s.abr != 0)) {
    std::fputs("Warning: --vad is already implied by --vbr or --abr\n", stderr);
  }
  if (s.skeleton) {
    std::fputs("Warning: Enabling skeleton output may cause some decoders to fail.\n", stderr);
  }
  if (s.abr != 0) {
    int abr = s.abr;
    speex_encoder_ctl(enc, SPEEX_SET_ABR, &abr);
  }
  speex_encoder_ctl(enc, SPEEX_GET_LOOKAHEAD, &lookahead);
}

}  // namespace

int run_encoder(const EncoderSettings& s, const char* in_path, const char* out_path) {
  StreamHandle input;
  if (!open_input(in_path, input)) return 1;
  std::FILE* in = input.file;

  std::array<unsigned char, PROBE_LENGTH> probe_bytes{};
  const int probed = static_cast<int>(std::fread(probe_bytes.data(), 1, PROBE_LENGTH, in));
  if (std::ferror(in)) return report_stream_error("read", in_path, false, errno);

  PcmFormat format = s.raw_format;
  bool wav_input = false;
  std::int64_t remaining = 0;
  if (probed >= 4 && std::memcmp(probe_bytes.data(), "RIFF", 4) == 0) {
    std::uint32_t data_size = 0;
    const int scanned = scan_wav_header(in, format.rate, format.channels, format.bits, data_size);
    if (std::ferror(in)) return report_stream_error("read", in_path, false, errno);
    if (scanned == -1) return 1;
    wav_input = true;
    format.little_endian = true;
    remaining = data_size;
  }

  int rate = format.rate;
  const int mode_id = select_mode(s.forced_mode, rate);
  if (mode_id < 0) return 1;
  const SpeexMode* mode = speex_lib_get_mode(mode_id);

  if (!s.quiet) {
    if (rate != 8000 && rate != 16000 && rate != 32000) {
      std::fprintf(stderr,
                   "Warning: Speex is only optimized for 8, 16 and 32 kHz. It will still work at "
                   "%d Hz but your mileage may vary\n",
                   rate);
    }
    std::fprintf(stderr, "Encoding %d Hz audio using %s mode (%s)\n", rate, mode->modeName,
                 format.channels == 2 ? "stereo" : "mono");
  }

  std::unique_ptr<void, EncoderDeleter> encoder(speex_encoder_init(mode));
  if (!encoder) {
    std::fputs("Error: cannot create the Speex encoder\n", stderr);
    return 1;
  }

  if (output_is_input(in, out_path)) return 1;
  StreamHandle output;
  if (!open_output(out_path, output)) return 1;
  std::FILE* out = output.file;

  int frame_size = 0;
  int lookahead = 0;
  configure_encoder(encoder.get(), s, rate, frame_size, lookahead);

  std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> preprocess;
  if (s.denoise || s.agc) {
    preprocess.reset(speex_preprocess_state_init(frame_size, rate));
    int denoise = s.denoise ? 1 : 0;
    int agc = s.agc ? 1 : 0;
    speex_preprocess_ctl(preprocess.get(), SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(preprocess.get(), SPEEX_PREPROCESS_SET_AGC, &agc);
    lookahead += frame_size;
  }

  Bits packer;
  SpeexBits* bits = &packer.bits;

  // `frame` keeps each frame as read, since the flush passes encode it again; the stereo fold
  // and the preprocessor work in place on `work`.
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> work{};
  std::array<unsigned char, PACKET_BYTES> packet{};
  const bool transforms = format.channels == 2 || preprocess != nullptr;
  const std::size_t frame_samples = static_cast<std::size_t>(frame_size * format.channels);

  std::int64_t* remaining_count = wav_input ? &remaining : nullptr;
  const PcmProbe probe{probe_bytes.data(), probed};
  const int first = fetch_pcm_frame(in, frame_size, format.bits, format.channels,
                                    format.little_endian, frame.data(),
                                    wav_input ? nullptr : &probe, remaining_count);
  if (std::ferror(in)) return report_stream_error("read", in_path, false, errno);
  bool end_of_input = first == 0;
  std::int64_t samples_read = first;
  std::int64_t encoded = -lookahead;
  std::int64_t frames_encoded = 0;
  double bitrate_sum = 0.0;
  double bitrate_count = 0.0;
  int write_error = 0;

  // Packs the frames encoded since the last record into one record.
  auto emit_record = [&]() {
    speex_bits_insert_terminator(bits);
    const int count = speex_bits_write(bits, reinterpret_cast<char*>(packet.data()), PACKET_BYTES);
    speex_bits_reset(bits);
    if (count > MAX_RECORD_PAYLOAD) {
      std::fprintf(stderr,
                   "Error: a packet of %d bytes does not fit in a record (255 bytes at most); "
                   "use fewer frames per record\n",
                   count);
      return false;
    }
    if (!write_voice_record(out, packet.data(), count)) {
      write_error = errno;
      return false;
    }
    return true;
  };

  bool ok = true;
  while (ok && (!end_of_input || samples_read > encoded)) {
    std::int16_t* samples = frame.data();
    if (transforms) {
      std::copy_n(frame.data(), frame_samples, work.data());
      samples = work.data();
    }
    if (format.channels == 2) speex_encode_stereo_int(samples, frame_size, bits);
    if (preprocess) speex_preprocess_run(preprocess.get(), samples);
    speex_encode_int(encoder.get(), samples, bits);
    encoded += frame_size;

    if (s.verbose) {
      int bitrate = 0;
      speex_encoder_ctl(encoder.get(), SPEEX_GET_BITRATE, &bitrate);
      std::fputc('\r', stderr);
      bitrate_sum += bitrate;
      bitrate_count += 1.0;
      if (!s.quiet) {
        if (s.vad || s.vbr || s.abr != 0) {
          std::fprintf(stderr, "Bitrate is use: %d bps  (average %d bps)   ", bitrate,
                       static_cast<int>(bitrate_sum / bitrate_count));
        } else {
          std::fprintf(stderr, "Bitrate is use: %d bps     ", bitrate);
        }
      }
    }

    if (!end_of_input) {
      const int got = fetch_pcm_frame(in, frame_size, format.bits, format.channels,
                                      format.little_endian, frame.data(), nullptr,
                                      remaining_count);
      if (std::ferror(in)) return report_stream_error("read", in_path, false, errno);
      end_of_input = got == 0;
      samples_read += got;
    }

    ++frames_encoded;
    if (frames_encoded % s.nframes == 0) ok = emit_record();
  }

  // The frames of a last, partial group hold real audio: they make one shorter record.
  if (ok && frames_encoded % s.nframes != 0) ok = emit_record();

  const int close_error = flush_and_close(out, output.owned);
  output.file = nullptr;
  if (write_error == 0) write_error = close_error;
  if (write_error != 0) return report_stream_error("write", out_path, true, write_error);
  return ok ? 0 : 1;
}
