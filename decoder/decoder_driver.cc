// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/decoder_driver.h"

#include <speex/speex_callbacks.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/program_facts.h"
#include "decoder/stream_probe.h"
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

namespace {

// Adds one decoded frame of `count` samples to the summary.
void tally_frame(StreamSummary& summary, const std::int16_t* samples, int count) {
  // SPEECH_LEVEL_DBFS as a sample value, 32768 * 10^(-40 / 20), and squared: the threshold of
  // the mean square.
  constexpr double speech_level = 327.68;
  static_assert(SPEECH_LEVEL_DBFS == -40.0, "speech_level follows SPEECH_LEVEL_DBFS");
  constexpr double speech_energy = speech_level * speech_level;
  // In the form the compiler turns into vector instructions: 16-bit extremes, and each square
  // (at most 2^30) split into its part above and below 2^10, summed in 32 bits, which cannot
  // overflow for the 2000 samples of the largest frame. Exact.
  std::int16_t low = 0;
  std::int16_t high = 0;
  std::uint32_t upper = 0;
  std::uint32_t lower = 0;
  for (int i = 0; i < count; ++i) {
    const std::int16_t v = samples[i];
    low = std::min(low, v);
    high = std::max(high, v);
    const auto square = static_cast<std::uint32_t>(v * v);
    upper += square >> 10;
    lower += square & 1023;
  }
  const std::uint64_t energy = (static_cast<std::uint64_t>(upper) << 10) + lower;
  const int peak = std::max(summary.peak, std::max(-static_cast<int>(low), static_cast<int>(high)));
  summary.peak = peak;
  ++summary.frames;
  if (static_cast<double>(energy) > speech_energy * count) ++summary.speech_frames;
}

}  // namespace

int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                         FrameSink sink) {
  VoiceRecord record{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const int frame_samples = codec.frame_size * settings.channels;
  std::FILE* in = input.file;
  StreamSummary* summary = sink.summary;
  std::uint64_t skipped = input.prefix_skipped;
  if (input.read_error != 0) return input.read_error;

  while (!std::feof(in) && (sink.output == nullptr || sink.output->write_error == 0)) {
    // The generator is never seeded, so the same records are lost on every run.
    const bool lost =
        settings.packet_loss > 0 && std::rand() * 100.0 / (RAND_MAX + 1.0) < settings.packet_loss;
    const int count = read_voice_record(in, record, input.prefix, skipped);
    if (std::ferror(in)) return errno != 0 ? errno : EIO;
    speex_bits_read_from(&codec.bits, reinterpret_cast<char*>(record.data()), count);
    if (summary != nullptr && count > 0) ++summary->records;

    for (int f = 0; f < settings.frames_per_record; ++f) {
      const int result =
          speex_decode_int(codec.decoder, lost ? nullptr : &codec.bits, frame.data());
      if (result == -1) break;
      const bool damaged = result == -2 || speex_bits_remaining(&codec.bits) < 0;
      if (damaged) {
        if (summary != nullptr) {
          ++summary->damaged_records;
        } else {
          std::fputs(result == -2 ? "Decoding error: corrupted stream?\n"
                                  : "Decoding overflow: corrupted stream?\n",
                     stderr);
        }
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
      if (summary != nullptr) tally_frame(*summary, frame.data(), frame_samples);
      if (sink.output != nullptr) write_pcm_samples(*sink.output, frame.data(), frame_samples);
    }
  }
  if (summary != nullptr) summary->skipped_bytes = skipped;
  return 0;
}

int check_voice_input(VoiceInput& input, const char* in_path) {
  std::uint64_t skipped = 0;
  const char* kind = probe_voice_stream(input.file, input.prefix, skipped);
  if (std::ferror(input.file)) {
    // Reported where the record loop would meet it, after the set-up's announcement.
    input.read_error = errno != 0 ? errno : EIO;
    return 0;
  }
  input.prefix_skipped = skipped;
  if (kind == nullptr) return 0;
  std::fprintf(stderr, "Error: %s is %s, not a voice record stream\n",
               display_name(in_path, StandardStream::input), kind);
  return 1;
}

int decode_open_streams(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                        const char* in_path, PcmOutput& output) {
  const int read_error = decode_voice_records(settings, codec, input, {&output, nullptr});
  if (read_error == 0) finish_pcm_output(output);  // a cut-off WAV is not patched to look whole
  int status = close_pcm_output(output);
  if (read_error != 0) status = report_read_error(in_path, read_error);
  return status;
}

int run_decoder(DecoderSettings& settings, const char* in_path, const char* out_path) {
  StreamHandle input = open_input(in_path, StreamBuffer::large);
  if (!input) return 1;
  VoiceInput voice{input.get(), {}, 0, 0};
  if (check_voice_input(voice, in_path) != 0) return 1;

  SpeexDecoding codec;
  if (!setup_decoder(settings, codec)) {
    std::fputs("This doesn't look like a Speex file\n", stderr);
    return 1;
  }

  if (output_is_input(input.get(), out_path)) return 1;
  if (is_foreign_output_name(out_path)) {
    std::fprintf(stderr,
                 "Error: voxunpack-hl writes WAV or raw PCM, not %s; pipe it, for example: "
                 "voxunpack-hl --wav %s - | ffmpeg -i - %s\n",
                 out_path, in_path, out_path);
    return 1;
  }
  PcmOutput output;
  const PcmContainer container =
      settings.wav ? PcmContainer::wav_on_standard_output : PcmContainer::by_name;
  if (!open_pcm_output(out_path, settings.rate, settings.channels, output, container)) return 1;
  return decode_open_streams(settings, codec, voice, in_path, output);
}
