#include "decoder/decoder_driver.h"

#include <speex/speex_callbacks.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "common/program_facts.h"
#include "platform/platform.h"
#include "record_stream/record_stream.h"

SpeexDecoding::~SpeexDecoding() {
  if (decoder != nullptr) speex_decoder_destroy(decoder);
  speex_bits_destroy(&bits);
}

bool setup_decoder(DecoderSettings& settings, SpeexDecoding& codec) {
  const int mode_id = settings.forced_mode != -1 ? settings.forced_mode : SPEEX_MODEID_NB;
  // Each mode decodes at its own rate: a wideband frame is 20 ms of 16000 Hz audio.
  settings.rate = MODE_RATE[mode_id];
  codec.mode = speex_lib_get_mode(mode_id);
  codec.decoder = speex_decoder_init(codec.mode);
  if (codec.decoder == nullptr) {
    std::fputs("Decoder initialization failed.\n", stderr);
    return false;
  }
  speex_decoder_ctl(codec.decoder, SPEEX_SET_ENH, &settings.enhancement);
  speex_decoder_ctl(codec.decoder, SPEEX_GET_FRAME_SIZE, &codec.frame_size);
  if (settings.channels == 2) {
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = &codec.stereo;
    speex_decoder_ctl(codec.decoder, SPEEX_SET_HANDLER, &callback);
  } else {
    settings.channels = 1;
  }
  speex_decoder_ctl(codec.decoder, SPEEX_SET_SAMPLING_RATE, &settings.rate);
  if (!settings.quiet) {
    std::fprintf(stderr, "Decoding %d Hz audio using %s mode", settings.rate, codec.mode->modeName);
    std::fputs(settings.channels == 1 ? " (mono" : " (stereo", stderr);
    std::fputs(")\n", stderr);
  }
  return true;
}

int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, std::FILE* in,
                         PcmOutput& output) {
  VoiceRecord record{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const int frame_samples = codec.frame_size * settings.channels;

  while (!std::feof(in) && output.write_error == 0) {
    // The generator is never seeded, so the same records are lost on every run.
    const bool lost =
        settings.packet_loss > 0 && std::rand() * 100.0 / (RAND_MAX + 1.0) < settings.packet_loss;
    const int count = read_voice_record(in, record);
    if (std::ferror(in)) return errno != 0 ? errno : EIO;
    speex_bits_read_from(&codec.bits, reinterpret_cast<char*>(record.data()), count);

    for (int f = 0; f < settings.frames_per_record; ++f) {
      const int result =
          speex_decode_int(codec.decoder, lost ? nullptr : &codec.bits, frame.data());
      if (result == -1) break;
      if (result == -2) {
        std::fputs("Decoding error: corrupted stream?\n", stderr);
        break;
      }
      if (speex_bits_remaining(&codec.bits) < 0) {
        std::fputs("Decoding overflow: corrupted stream?\n", stderr);
        break;
      }
      if (settings.channels == 2)
        speex_decode_stereo_int(frame.data(), codec.frame_size, &codec.stereo);
      if (settings.verbose) {
        int bitrate = 0;
        speex_decoder_ctl(codec.decoder, SPEEX_GET_BITRATE, &bitrate);
        std::fputc('\r', stderr);
        std::fprintf(stderr, "Bitrate is use: %d bps     ", bitrate);
      }
      write_pcm_samples(output, frame.data(), frame_samples);
    }
  }
  return 0;
}

int decode_open_streams(const DecoderSettings& settings, SpeexDecoding& codec, std::FILE* in,
                        const char* in_path, PcmOutput& output) {
  const int read_error = decode_voice_records(settings, codec, in, output);
  finish_pcm_output(output);
  int status = close_pcm_output(output);
  if (read_error != 0) status = report_read_error(in_path, read_error);
  return status;
}

int run_decoder(DecoderSettings& settings, const char* in_path, const char* out_path) {
  StreamHandle input = open_input(in_path);
  if (!input) return 1;

  SpeexDecoding codec;
  if (!setup_decoder(settings, codec)) {
    std::fputs("This doesn't look like a Speex file\n", stderr);
    return 1;
  }

  if (output_is_input(input.get(), out_path)) return 1;
  PcmOutput output;
  if (!open_pcm_output(out_path, settings.rate, settings.channels, output)) return 1;
  return decode_open_streams(settings, codec, input.get(), in_path, output);
}
