// SPDX-License-Identifier: BSD-3-Clause
// The decoder's engine: the input looked at, the codec set up from the settings, the record loop
// feeding its sinks, and the output finished.
#include "decoder/decoder_driver.h"

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/codec_facts.h"
#include "common/frame_hook.h"
#include "common/progress.h"
#include "decoder/pcm_output.h"
#include "decoder/speech_summary.h"
#include "decoder/stream_probe.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "record_stream/record_stream.h"

namespace {

// The draws of --packet-loss: the values of the C library's rand() as glibc computes them from
// the seed 1 (an additive feedback generator, r[i] = r[i-31] + r[i-3]), so that the same
// records are lost on every run; but each run's own, so that no caller seeds anything.
class PacketLossDraws {
 public:
  PacketLossDraws() {
    r_[0] = 1;
    for (std::size_t i = 1; i < 31; ++i) {
      r_[i] =
          static_cast<std::uint32_t>((16807LL * static_cast<std::int32_t>(r_[i - 1])) % 2147483647);
    }
    for (std::size_t i = 31; i < LAGS; ++i) r_[i] = r_[i - 31];
    n_ = LAGS;
    while (n_ < 344) step();  // glibc passes over the first 310 values
  }
  // The next draw, 0 to RAND_MAX.
  int next() { return static_cast<int>(step() >> 1); }

 private:
  static constexpr std::size_t LAGS = 34;  // r[i-34] .. r[i-1], at i % LAGS
  std::uint32_t step() {
    const std::uint32_t value = r_[(n_ - 31) % LAGS] + r_[(n_ - 3) % LAGS];
    r_[n_ % LAGS] = value;
    ++n_;
    return value;
  }
  std::array<std::uint32_t, LAGS> r_{};
  std::size_t n_ = 0;
};

// The codec side of a run: decoder, bit packer and the stereo state that the decoder points to.
struct SpeexDecoding {
  std::unique_ptr<void, DecoderStateDeleter> decoder;
  const SpeexMode* mode = nullptr;
  int frame_size = 0;
  int rate = 0;      // what the output declares: the mode's own rate
  int channels = 1;  // 1, or 2 with --stereo
  SpeexBits bits;
  SpeexStereoState stereo = SPEEX_STEREO_STATE_INIT;

  SpeexDecoding() { speex_bits_init(&bits); }
  ~SpeexDecoding() { speex_bits_destroy(&bits); }
  SpeexDecoding(const SpeexDecoding&) = delete;
  SpeexDecoding& operator=(const SpeexDecoding&) = delete;
};

// Creates and configures the decoder in `codec` and announces the decoding. False after saying
// that no decoder could be made.
bool setup_decoder(const DecoderSettings& settings, SpeexDecoding& codec, Reporter& reporter) {
  const int mode_id = settings.forced_mode != -1 ? settings.forced_mode : SPEEX_MODEID_NB;
  // Each mode decodes at its own rate: a wideband frame is 20 ms of 16000 Hz audio.
  codec.rate = MODE_RATE[mode_id];
  codec.mode = speex_lib_get_mode(mode_id);
  codec.decoder.reset(speex_decoder_init(codec.mode));
  void* decoder = codec.decoder.get();
  if (decoder == nullptr) {
    reporter.say(Said::error,
                 "Decoder initialization failed.\nThis doesn't look like a Speex file\n");
    return false;
  }
  int enhancement = settings.enhancement;
  speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhancement);
  speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &codec.frame_size);
  if (settings.channels == 2) {
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = &codec.stereo;
    speex_decoder_ctl(decoder, SPEEX_SET_HANDLER, &callback);
  }
  codec.channels = settings.channels == 2 ? 2 : 1;
  speex_decoder_ctl(decoder, SPEEX_SET_SAMPLING_RATE, &codec.rate);
  if (!settings.quiet) {
    reporter.notice("Decoding %d Hz audio using %s mode%s)\n", codec.rate, codec.mode->modeName,
                    codec.channels == 1 ? " (mono" : " (stereo");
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
// record stream. False after reporting why, or, given `refused_kind`, after setting it to what
// the input is, saying nothing; a read error is kept in `input` for the record loop to report.
bool check_voice_input(VoiceInput& input, const char* name, Reporter& reporter,
                       const char** refused_kind = nullptr) {
  std::uint64_t skipped = 0;
  const char* kind = probe_voice_stream(input.file, input.ahead, skipped);
  if (std::ferror(input.file)) {
    // Reported where the record loop would meet it, after the set-up's announcement.
    input.read_error = errno != 0 ? errno : EIO;
    return true;
  }
  input.ahead_skipped = skipped;
  if (kind == nullptr) return true;
  if (refused_kind != nullptr) {
    *refused_kind = kind;  // set aside by the caller, not refused
    return false;
  }
  reporter.error("Error: %s is %s, not a voice record stream\n",
                 shown_name(name, StandardStream::input).c_str(), kind);
  return false;
}

// Decodes every record of `input` into `sink`. Returns 0, or the errno of a read error.
int decode_voice_records(const DecoderSettings& settings, SpeexDecoding& codec, VoiceInput& input,
                         FrameSink& sink, FrameHook* hook, Reporter& reporter) {
  VoiceRecord record{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  const int frame_samples = codec.frame_size * codec.channels;
  std::optional<PacketLossDraws> draws;  // made only when drawn from: 344 steps to start
  if (settings.packet_loss > 0) draws.emplace();
  std::FILE* in = input.file;
  void* decoder = codec.decoder.get();
  std::uint64_t skipped = input.ahead_skipped;
  if (input.read_error != 0) return input.read_error;
  sink.start(codec.rate, codec.channels, codec.frame_size);

  while (!std::feof(in) && !sink.failed()) {
    const bool lost = draws && draws->next() * 100.0 / (RAND_MAX + 1.0) < settings.packet_loss;
    const int count = read_voice_record(in, input.ahead, record, skipped);
    if (std::ferror(in)) return errno != 0 ? errno : EIO;
    speex_bits_read_from(&codec.bits, reinterpret_cast<char*>(record.data()), count);
    if (count > 0) sink.record_read();

    for (int f = 0; f < settings.frames_per_record; ++f) {
      const int result = speex_decode_int(decoder, lost ? nullptr : &codec.bits, frame.data());
      if (result == -1) break;
      const bool damaged = result == -2 || speex_bits_remaining(&codec.bits) < 0;
      if (damaged) {
        if (!sink.damaged(result == -2)) {
          reporter.repeated("damaged records", Said::warning,
                            result == -2 ? "Decoding error: corrupted stream?\n"
                                         : "Decoding overflow: corrupted stream?\n");
        }
        break;
      }
      if (codec.channels == 2)
        speex_decode_stereo_int(frame.data(), codec.frame_size, &codec.stereo);
      if (hook != nullptr) hook->after_frame(decoder);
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
  void record_read() override { ++records; }
  bool damaged(bool) override {
    ++damaged_records;
    return false;  // and said by the loop, as always
  }
  void frame(const std::int16_t* samples, int count) override { output_.samples(samples, count); }
  bool failed() const override { return output_.failed(); }
  void finish(std::uint64_t skipped) override { skipped_bytes = skipped; }

  std::int64_t records = 0;
  std::uint64_t damaged_records = 0;
  std::uint64_t skipped_bytes = 0;

 private:
  PcmOutput& output_;
};

// Decoded frames into two sinks: the output, and the measure of --min-speech.
class TeeSink final : public FrameSink {
 public:
  TeeSink(FrameSink& first, FrameSink& second) : first_(first), second_(second) {}
  void start(int rate, int channels, int frame_size) override {
    first_.start(rate, channels, frame_size);
    second_.start(rate, channels, frame_size);
  }
  void record_read() override {
    first_.record_read();
    second_.record_read();
  }
  void frame(const std::int16_t* samples, int count) override {
    first_.frame(samples, count);
    second_.frame(samples, count);
  }
  bool damaged(bool error) override {
    second_.damaged(error);
    return first_.damaged(error);
  }
  bool failed() const override { return first_.failed(); }
  void finish(std::uint64_t skipped) override {
    first_.finish(skipped);
    second_.finish(skipped);
  }

 private:
  FrameSink& first_;
  FrameSink& second_;
};

// Whether the output's name is the input's file (which the first version refuses after its
// announcement, as a run that would destroy its input).
bool names_the_input(const PcmOutput& output, std::FILE* input) {
  struct stat in {};
  struct stat out {};
  const char* path = output.plan().file.path.c_str();
  return path[0] != '\0' && !is_dash(path) && fstat(fileno(input), &in) == 0 &&
         stat(path, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Whether Ogg Opus holds audio of `rate` as it is.
bool opus_takes(int rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// The -V display: the bit-rate of the frame just decoded.
class BitrateDisplay final : public FrameHook {
 public:
  explicit BitrateDisplay(Reporter& reporter) : reporter_(reporter) {}
  void after_frame(void* decoder) override {
    int bitrate = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_BITRATE, &bitrate);
    show_bitrate(reporter_, bitrate, -1, false);
  }

 private:
  Reporter& reporter_;
};

// With --min-speech: whether the message holds less speech than asked for, which `result`
// then says (and -V says on standard error).
bool too_little_speech(const DecoderSettings& settings, const SummarySink& speech,
                       EngineResult& result, Reporter& reporter) {
  record_speech(speech, result);
  if (result.speech_seconds >= settings.min_speech) return false;
  if (settings.verbose) {
    reporter.notice("skipped: %.2f s of speech, under %.2f s\n", result.speech_seconds,
                    settings.min_speech);  // the line names the message
  }
  result.set_aside = "empty";
  return true;
}

}  // namespace

EngineResult decode_stream(const DecoderSettings& settings, std::FILE* input,
                           const char* input_name, PcmOutput& output, Reporter& reporter,
                           FrameSink* watcher) {
  EngineResult result;
  auto failed = [&result, &reporter] {
    result.failure = reporter.failure();
    return result;
  };
  VoiceInput voice;
  voice.file = input;
  // With --skip-other, an input that is no stream is set aside, not refused.
  const char* refused = nullptr;
  if (!check_voice_input(voice, input_name, reporter, settings.skip_other ? &refused : nullptr)) {
    if (refused == nullptr) return failed();
    if (settings.verbose) {
      reporter.notice("skipped: it is %s\n", refused);  // the line names the message
    }
    result.set_aside = "not a message";
    return result;
  }
  // The project's own refusals of the output come before any work, the "Decoding" line too;
  // the first version's order stands for the rest (the announcement, then the output, the
  // input named as the output first of all).
  const bool refused_early = output.plan().refused && !names_the_input(output, input);
  auto name_refused = [&result] {
    result.refused = true;  // which the command line says
    return result;
  };
  if (refused_early) return name_refused();
  SpeexDecoding codec;
  if (!setup_decoder(settings, codec, reporter)) return failed();
  if (!output.differs_from(input)) return failed();
  if (output.plan().refused) return name_refused();
  if (output.plan().container == Container::opus && !opus_takes(codec.rate)) {
    reporter.error(
        "Error: cannot write %s: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not this "
        "stream's %d Hz; .wav, .flac, .ogg or .mp3 keep it\n",
        output.plan().file.path.c_str(), codec.rate);
    return failed();
  }
  if (voice.read_error != 0) {
    // A folder or an unreadable input: known before the output is touched.
    reporter.read_error(input_name, voice.read_error);
    return failed();
  }

  if (!output.open(codec.rate, codec.channels)) return failed();
  PcmSink sink(output);
  std::optional<SummarySink> speech;  // with --min-speech: what the message holds, measured as
                                      // it is decoded
  FrameSink* into = &sink;
  std::optional<TeeSink> measured;
  std::optional<TeeSink> watched;
  if (settings.min_speech >= 0) into = &measured.emplace(*into, speech.emplace());
  if (watcher != nullptr) into = &watched.emplace(*into, *watcher);
  BitrateDisplay display(reporter);
  Progress progress(reporter, settings.progress);
  progress.watch("Decoded", input, static_cast<double>(codec.frame_size) / codec.rate);
  FrameHook* hook = settings.verbose ? &display : progress.hook();
  const int read_error = decode_voice_records(settings, codec, voice, *into, hook, reporter);
  progress.end();
  bool ok = output.close(read_error == 0);
  if (read_error != 0) {
    reporter.read_error(input_name, read_error);
    ok = false;
  }
  if (ok && settings.min_speech >= 0 && too_little_speech(settings, *speech, result, reporter)) {
    output.abandon();  // less speech than asked for: nothing is written
    return result;
  }
  if (!ok) {
    output.abandon();
    return failed();
  }
  if (!output.commit()) return failed();  // and taken back
  result.ok = true;
  result.records = sink.records;
  result.skipped_bytes = sink.skipped_bytes;
  result.damaged_records = sink.damaged_records;
  result.seconds = static_cast<double>(output.data_bytes()) / 2 / codec.channels / codec.rate;
  return result;
}

EngineResult scan_stream(const DecoderSettings& settings, std::FILE* input, const char* input_name,
                         FrameSink& sink, Reporter& reporter) {
  EngineResult result;
  VoiceInput voice;
  voice.file = input;
  DecoderSettings quiet = settings;
  quiet.quiet = true;
  SpeexDecoding codec;
  if (check_voice_input(voice, input_name, reporter) && setup_decoder(quiet, codec, reporter)) {
    const int read_error = decode_voice_records(quiet, codec, voice, sink, nullptr, reporter);
    if (read_error == 0) {
      result.ok = true;
      return result;
    }
    reporter.read_error(input_name, read_error);
  }
  result.failure = reporter.failure();
  return result;
}
