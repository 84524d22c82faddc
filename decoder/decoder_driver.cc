// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/decoder_driver.h"

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/codec_facts.h"
#include "decoder/pcm_output.h"
#include "decoder/stream_probe.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "record_stream/record_stream.h"

namespace {

struct DecoderStateDeleter {
  void operator()(void* state) const { speex_decoder_destroy(state); }
};

// The codec side of a run: decoder, bit packer and the stereo state that the decoder points to.
struct SpeexDecoding {
  std::unique_ptr<void, DecoderStateDeleter> decoder;
  const SpeexMode* mode = nullptr;
  int frame_size = 0;
  SpeexBits bits;
  SpeexStereoState stereo = SPEEX_STEREO_STATE_INIT;

  SpeexDecoding() { speex_bits_init(&bits); }
  ~SpeexDecoding() { speex_bits_destroy(&bits); }
  SpeexDecoding(const SpeexDecoding&) = delete;
  SpeexDecoding& operator=(const SpeexDecoding&) = delete;
};

// Creates and configures the decoder in `codec` and prints the "Decoding" line. Sets
// settings.rate and settings.channels. False after reporting that no decoder could be made.
bool setup_decoder(DecoderSettings& settings, SpeexDecoding& codec) {
  const int mode_id = settings.forced_mode != -1 ? settings.forced_mode : SPEEX_MODEID_NB;
  // Each mode decodes at its own rate: a wideband frame is 20 ms of 16000 Hz audio.
  settings.rate = MODE_RATE[mode_id];
  codec.mode = speex_lib_get_mode(mode_id);
  codec.decoder.reset(speex_decoder_init(codec.mode));
  void* decoder = codec.decoder.get();
  if (decoder == nullptr) {
    report_text("Decoder initialization failed.\nThis doesn't look like a Speex file\n");
    return false;
  }
  speex_decoder_ctl(decoder, SPEEX_SET_ENH, &settings.enhancement);
  speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &codec.frame_size);
  if (settings.channels == 2) {
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = &codec.stereo;
    speex_decoder_ctl(decoder, SPEEX_SET_HANDLER, &callback);
  } else {
    settings.channels = 1;
  }
  speex_decoder_ctl(decoder, SPEEX_SET_SAMPLING_RATE, &settings.rate);
  if (!settings.quiet) {
    report("Decoding %d Hz audio using %s mode%s)\n", settings.rate, codec.mode->modeName,
           settings.channels == 1 ? " (mono" : " (stereo");
  }
  return true;
}

// A stream being decoded: the file, and the bytes already taken from its start to look at them.
struct VoiceInput {
  std::FILE* file = nullptr;
  ReadAhead ahead;
  int read_error = 0;               // errno of a read error while taking the first bytes
  std::uint64_t ahead_skipped = 0;  // white space read past the bytes held
};

// Reads the first bytes of `input` and refuses, naming it by `name`, what is certainly no voice
// record stream. False after reporting why; a read error is kept in `input` for the record
// loop to report.
bool check_voice_input(VoiceInput& input, const char* name) {
  std::uint64_t skipped = 0;
  const char* kind = probe_voice_stream(input.file, input.ahead, skipped);
  if (std::ferror(input.file)) {
    // Reported where the record loop would meet it, after the set-up's announcement.
    input.read_error = errno != 0 ? errno : EIO;
    return true;
  }
  input.ahead_skipped = skipped;
  if (kind == nullptr) return true;
  report("Error: %s is %s, not a voice record stream\n", display_name(name, StandardStream::input),
         kind);
  return false;
}

// The next record of `input`: the bytes read ahead first, then the stream's own.
int read_record(VoiceInput& input, VoiceRecord& record, std::uint64_t& skipped) {
  ReadAhead& ahead = input.ahead;
  while (ahead.pending() > 0) {
    if (ahead.bytes[ahead.next++] != RECORD_SYNC_LENGTH) {
      ++skipped;
      continue;
    }
    int n = 0;
    while (ahead.pending() > 0 && n < RECORD_SYNC_LENGTH) record[n++] = ahead.bytes[ahead.next++];
    const auto rest = static_cast<std::size_t>(RECORD_SYNC_LENGTH - n);
    return n + static_cast<int>(read_bytes(record.data() + n, rest, input.file));
  }
  return read_voice_record(input.file, record, skipped);
}

// Decodes every record of `input` into `sink`. Returns 0, or the errno of a read error.
int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                         FrameSink& sink) {
  VoiceRecord record{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const int frame_samples = codec.frame_size * settings.channels;
  std::FILE* in = input.file;
  void* decoder = codec.decoder.get();
  std::uint64_t skipped = input.ahead_skipped;
  if (input.read_error != 0) return input.read_error;
  sink.start(settings.rate, settings.channels, codec.frame_size);

  while (!std::feof(in) && !sink.failed()) {
    // The generator is never seeded, so the same records are lost on every run.
    const bool lost =
        settings.packet_loss > 0 && std::rand() * 100.0 / (RAND_MAX + 1.0) < settings.packet_loss;
    const int count = read_record(input, record, skipped);
    if (std::ferror(in)) return errno != 0 ? errno : EIO;
    speex_bits_read_from(&codec.bits, reinterpret_cast<char*>(record.data()), count);
    if (count > 0) sink.record_read();

    for (int f = 0; f < settings.frames_per_record; ++f) {
      const int result = speex_decode_int(decoder, lost ? nullptr : &codec.bits, frame.data());
      if (result == -1) break;
      const bool damaged = result == -2 || speex_bits_remaining(&codec.bits) < 0;
      if (damaged) {
        if (!sink.damaged(result == -2)) {
          report_text(result == -2 ? "Decoding error: corrupted stream?\n"
                                   : "Decoding overflow: corrupted stream?\n");
        }
        break;
      }
      if (settings.channels == 2)
        speex_decode_stereo_int(frame.data(), codec.frame_size, &codec.stereo);
      if (settings.verbose) {
        int bitrate = 0;
        speex_decoder_ctl(decoder, SPEEX_GET_BITRATE, &bitrate);
        report("\rBitrate is use: %d bps     ", bitrate);
      }
      sink.frame(frame.data(), frame_samples);
    }
  }
  sink.finish(skipped);
  return 0;
}

// Decoded frames into the PCM output.
class PcmSink final : public FrameSink {
 public:
  explicit PcmSink(PcmOutput& output) : output_(output) {}
  void frame(const std::int16_t* samples, int count) override {
    write_pcm_samples(output_, samples, count);
  }
  bool failed() const override { return output_.write_error != 0; }

 private:
  PcmOutput& output_;
};

}  // namespace

bool decode_stream(DecoderSettings& settings, std::FILE* input, const char* input_name,
                   Output& output) {
  VoiceInput voice;
  voice.file = input;
  if (!check_voice_input(voice, input_name)) return false;
  SpeexDecoding codec;
  if (!setup_decoder(settings, codec)) return false;
  if (!output.differs_from(input)) return false;
  if (!pcm_output_name_acceptable(output.name(), input_name)) return false;
  if (voice.read_error != 0) {
    // A folder or an unreadable input: known before the output is touched.
    report_read_error(input_name, voice.read_error);
    return false;
  }

  PcmOutput pcm;
  const PcmContainer container =
      settings.wav ? PcmContainer::wav_on_standard_output : PcmContainer::by_name;
  if (!open_pcm_output(output, settings.rate, settings.channels, pcm, container)) return false;
  PcmSink sink(pcm);
  const int read_error = decode_voice_records(settings, codec, voice, sink);
  if (read_error == 0) finish_pcm_output(pcm);  // a cut-off WAV is not patched to look whole
  bool ok = close_pcm_output(pcm);
  if (read_error != 0) {
    report_read_error(input_name, read_error);
    ok = false;
  }
  if (ok && output.commit()) return true;
  output.abandon();
  return false;
}

bool scan_stream(const DecoderSettings& settings, std::FILE* input, const char* input_name,
                 FrameSink& sink) {
  VoiceInput voice;
  voice.file = input;
  if (!check_voice_input(voice, input_name)) return false;
  DecoderSettings quiet = settings;  // the set-up fills in rate and channels afresh
  quiet.quiet = true;
  quiet.verbose = false;
  SpeexDecoding codec;
  if (!setup_decoder(quiet, codec)) return false;
  const int read_error = decode_voice_records(quiet, codec, voice, sink);
  if (read_error == 0) return true;
  report_read_error(input_name, read_error);
  return false;
}

int run_decoder(DecoderSettings& settings, const char* in_path, const char* out_path) {
  StreamHandle input = open_input(in_path, StreamBuffer::large);
  if (!input) return 1;
  NamedOutput output(out_path, StandardOutput::owned, StreamBuffer::large);
  return decode_stream(settings, input.get(), in_path, output) ? 0 : 1;
}
