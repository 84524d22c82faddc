// SPDX-License-Identifier: BSD-3-Clause
// The encoder's engine: the codec set up from the settings, the frame loop with its displays,
// --limit's second encode of the frames that passed the ceiling, and the output's commit.
#include "encoder/encoder_driver.h"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_stereo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/frame_hook.h"
#include "common/progress.h"
#include "encoder/as_heard.h"
#include "encoder/frame_source.h"
#include "encoder/sample_stages.h"
#include "platform/platform.h"
#include "platform/report.h"
#include "record_stream/record_stream.h"

namespace {

constexpr int PACKET_BYTES = 2000;

struct EncoderStateDeleter {
  void operator()(void* state) const { speex_encoder_destroy(state); }
};
struct PreprocessStateDeleter {
  void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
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

// Reports a rate refusal; -1, the mode id of none.
int refuse_rate_too_high(Reporter& reporter, int rate) {
  report_rate_too_high(reporter, rate);
  return -1;
}
int refuse_rate_too_low(Reporter& reporter, int rate) {
  report_rate_too_low(reporter, rate);
  return -1;
}

// Picks the codec mode for `rate` (0 becomes the mode's default rate). Returns the mode id, or
// -1 after printing why the rate cannot be encoded.
int select_mode(int forced_mode, int& rate, Reporter& reporter) {
  if (forced_mode < 0) {
    if (rate == 0) {
      rate = 8000;
      return SPEEX_MODEID_NB;
    }
    if (rate > 48000) return refuse_rate_too_high(reporter, rate);
    if (rate > 25000) return SPEEX_MODEID_UWB;
    if (rate > 12500) return SPEEX_MODEID_WB;
    if (rate >= 6000) return SPEEX_MODEID_NB;
    return refuse_rate_too_low(reporter, rate);
  }

  if (rate == 0) {
    rate = MODE_RATE[forced_mode];
    return forced_mode;
  }
  if (rate > 48000) return refuse_rate_too_high(reporter, rate);
  const char* name = speex_lib_get_mode(forced_mode)->modeName;
  const char* suggestion = nullptr;
  if (rate > 25000) {
    if (forced_mode != SPEEX_MODEID_UWB) suggestion = "ultra-wideband";
  } else if (rate > 12500) {
    if (forced_mode != SPEEX_MODEID_WB) suggestion = "wideband";
  } else if (rate >= 6000) {
    if (forced_mode != SPEEX_MODEID_NB) suggestion = "narrowband";
  } else {
    reporter.error("Error: sampling rate too low: %d Hz\n", rate);
    return -1;
  }
  if (suggestion != nullptr) {
    reporter.warning(
        "Warning: Trying to encode in %s at %d Hz. I'll do it but I suggest you try %s instead\n",
        name, rate, suggestion);
  }
  return forced_mode;
}

// The codec indexes its tables with the VBR quality unchecked.
float clamp_vbr_quality(float q) {
  if (std::isnan(q)) return 0.0f;
  return std::min(10.0f, std::max(0.0f, q));
}

// Chooses the mode and rate for `format`, prints the rate notice and the announcement and
// creates the encoder. Returns false after reporting why the input cannot be encoded.
bool start_encoder(const EncoderSettings& settings, const PcmFormat& format, SpeexEncoding& codec,
                   Reporter& reporter) {
  int rate = format.rate;
  const int mode_id = select_mode(settings.forced_mode, rate, reporter);
  if (mode_id < 0) return false;
  codec.mode = speex_lib_get_mode(mode_id);
  codec.rate = rate;
  codec.channels = format.channels;

  if (!settings.quiet) {
    if (rate != 8000 && rate != 16000 && rate != 32000) {
      reporter.warning(
          "Warning: Speex is only optimized for 8, 16 and 32 kHz. It will still work at %d Hz "
          "but your mileage may vary\n",
          rate);
    }
    reporter.notice("Encoding %d Hz audio using %s mode (%s)\n", rate, codec.mode->modeName,
                    format.channels == 2 ? "stereo" : "mono");
  }

  codec.encoder.reset(speex_encoder_init(codec.mode));
  if (!codec.encoder) {
    reporter.say(Said::error, "Error: cannot create the Speex encoder\n");
    return false;
  }
  return true;
}

// The codec requests of the set-up, in this order: the order changes the bit-stream. Creates the
// preprocessor when asked for and prints the set-up's warnings.
void configure_encoder(const EncoderSettings& settings, SpeexEncoding& codec, Reporter& reporter) {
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
      reporter.say(Said::warning, "Warning: --bitrate option is overriding --quality\n");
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
      reporter.say(Said::warning, "Warning: --dtx is useless without --vad, --vbr or --abr\n");
    }
  }
  if (settings.vad && (settings.vbr || settings.abr != 0)) {
    reporter.say(Said::warning, "Warning: --vad is already implied by --vbr or --abr\n");
  }
  if (settings.skeleton) {
    reporter.say(Said::warning,
                 "Warning: Enabling skeleton output may cause some decoders to fail.\n");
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

// How the frame loop ended.
enum class FrameLoopEnd { input_done, read_failed, write_failed, packet_too_long };
struct FrameLoopResult {
  FrameLoopEnd end = FrameLoopEnd::input_done;
  int error = 0;                 // errno of a failed read or write
  std::int64_t odd_records = 0;  // records written whose payload is not 38 bytes
  std::int64_t records = 0;      // records written
  std::int64_t samples = 0;      // sample frames read
};

// The payloads of a greeting's records, kept in memory one after the other.
class RecordBook {
 public:
  void add(const unsigned char* payload, int count) {
    bytes_.insert(bytes_.end(), payload, payload + count);
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  const unsigned char* payload(std::size_t j) const { return bytes_.data() + start(j); }
  int count(std::size_t j) const { return static_cast<int>(ends_[j] - start(j)); }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::size_t start(std::size_t j) const { return j == 0 ? 0 : ends_[j - 1]; }
  std::vector<unsigned char> bytes_;
  std::vector<std::size_t> ends_;
};

// The stream-facing side of the frame loop: the reads that fill `frame` and the records written.
struct FrameIo {
  SpeexEncoding& codec;
  FrameSource& source;
  std::FILE* out;
  Reporter& reporter;
  AsHeard* heard = nullptr;    // with --level: each record decoded again and measured
  RecordBook* book = nullptr;  // where given, the records go here instead of to `out`

  // Reads the next frame into `frame`. Returns the samples delivered, or -1 with errno kept in
  // `error` after a read error.
  int read_frame(std::int16_t* frame, int& error) {
    const int got = source.read_frame(codec.frame_size, frame);
    if (got < 0) error = source.read_error();
    return got;
  }

  // Packs the frames encoded since the last record into one record.
  FrameLoopResult emit_record(std::array<unsigned char, PACKET_BYTES>& packet, int frames) {
    SpeexBits* bits = &codec.bits;
    speex_bits_insert_terminator(bits);
    const int count = speex_bits_write(bits, reinterpret_cast<char*>(packet.data()), PACKET_BYTES);
    speex_bits_reset(bits);
    if (count > MAX_RECORD_PAYLOAD) {
      reporter.error(
          "Error: a packet of %d bytes does not fit in a record (255 bytes at most); use fewer "
          "frames per record\n",
          count);
      return {FrameLoopEnd::packet_too_long, 0};
    }
    // A write the stream took into its buffer may still have failed to reach the file: the
    // error indicator tells.
    if (book != nullptr) {
      book->add(packet.data(), count);
    } else if (!write_voice_record(out, packet.data(), count) || std::ferror(out)) {
      return {FrameLoopEnd::write_failed, errno != 0 ? errno : EIO};
    }
    if (count != RECORD_SYNC_LENGTH) ++odd_records;
    ++records;
    if (heard != nullptr) heard->record(packet.data(), count, frames);
    return {};
  }

  std::int64_t odd_records = 0;
  std::int64_t records = 0;
};

// The -V display: the bit-rate of the frame just encoded and, when the rate varies, the mean
// of the rates shown so far.
class BitrateDisplay final : public FrameHook {
 public:
  BitrateDisplay(const EncoderSettings& settings, Reporter& reporter)
      : varies_(settings.vad || settings.vbr || settings.abr != 0),
        quiet_(settings.quiet),
        reporter_(reporter) {}
  void after_frame(void* encoder) override {
    int bitrate = 0;
    speex_encoder_ctl(encoder, SPEEX_GET_BITRATE, &bitrate);
    sum_ += bitrate;
    count_ += 1.0;
    show_bitrate(reporter_, bitrate, varies_ ? static_cast<int>(sum_ / count_) : -1, quiet_);
  }

 private:
  bool varies_;
  bool quiet_;
  Reporter& reporter_;
  double sum_ = 0.0;
  double count_ = 0.0;
};

// Encodes every frame of `source` into records on `out` and flushes the lookahead. Stops at the
// first failed read or write, before writing anything more; a packet too long for a record is
// reported.
FrameLoopResult encode_frames(const EncoderSettings& settings, SpeexEncoding& codec,
                              FrameSource& source, std::FILE* out, FrameHook* hook, Meter* meter,
                              AsHeard* heard, Reporter& reporter, RecordBook* book = nullptr,
                              std::vector<std::int16_t>* fed = nullptr) {
  FrameIo io{codec, source, out, reporter, heard, book};
  // `frame` keeps each frame as read, since the flush passes encode it again; the stereo fold
  // and the preprocessor work in place on `work`.
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  std::array<std::int16_t, MAX_FRAME_SAMPLES> work{};
  std::array<unsigned char, PACKET_BYTES> packet{};
  const bool transforms = codec.channels == 2 || codec.preprocess != nullptr;
  const auto frame_samples = static_cast<std::size_t>(codec.frame_size * codec.channels);
  void* encoder = codec.encoder.get();

  // Every way out reports how many records the machine would not take.
  std::int64_t samples_read = 0;
  auto done = [&io, &samples_read](FrameLoopResult result) {
    result.odd_records = io.odd_records;
    result.records = io.records;
    result.samples = samples_read;
    return result;
  };

  int read_error = 0;
  const int first = io.read_frame(frame.data(), read_error);
  if (first < 0) return done({FrameLoopEnd::read_failed, read_error});
  bool end_of_input = first == 0;
  samples_read = first;
  int real = first;  // the samples of the input in the frame being encoded; the rest is padding
  std::int64_t encoded = -codec.lookahead;
  std::int64_t frames_encoded = 0;

  while (!end_of_input || samples_read > encoded) {
    std::int16_t* samples = frame.data();
    if (transforms) {
      std::copy_n(frame.data(), frame_samples, work.data());
      samples = work.data();
    }
    if (codec.channels == 2) speex_encode_stereo_int(samples, codec.frame_size, &codec.bits);
    if (codec.preprocess) speex_preprocess_run(codec.preprocess.get(), samples);
    if (meter != nullptr && real > 0) meter->add(samples, real);  // as it is encoded
    if (fed != nullptr) fed->insert(fed->end(), samples, samples + frame_samples);
    real = 0;
    speex_encode_int(encoder, samples, &codec.bits);
    encoded += codec.frame_size;

    if (hook != nullptr) hook->after_frame(encoder);

    if (!end_of_input) {
      const int got = io.read_frame(frame.data(), read_error);
      if (got < 0) return done({FrameLoopEnd::read_failed, read_error});
      end_of_input = got == 0;
      samples_read += got;
      real = got;
    }

    ++frames_encoded;
    if (frames_encoded % settings.nframes == 0) {
      const FrameLoopResult r = io.emit_record(packet, settings.nframes);
      if (r.end != FrameLoopEnd::input_done) return done(r);
    }
  }

  // The frames of a last, partial group hold real audio: they make one shorter record.
  if (frames_encoded % settings.nframes != 0)
    return done(io.emit_record(packet, static_cast<int>(frames_encoded % settings.nframes)));
  return done({});
}

// Finishes the run after the frame loop: commits the output, or abandons it and says why.
bool finish_output(const FrameLoopResult& r, const char* in_name, Output& output,
                   Reporter& reporter) {
  const int close_error = output.close();
  switch (r.end) {
    case FrameLoopEnd::read_failed:
      reporter.read_error(in_name, r.error);
      break;
    case FrameLoopEnd::write_failed:
      reporter.write_error(output.name(), r.error);
      break;
    case FrameLoopEnd::packet_too_long:
      break;
    case FrameLoopEnd::input_done:
      if (close_error == 0) return output.commit();
      reporter.write_error(output.name(), close_error);
      break;
  }
  output.abandon();
  return false;
}

// The ceiling --limit promises for the greeting as callers hear it, in dBFS.
constexpr double LIMIT_CEILING_DBFS = -1.0;
// The limiter's own ceiling under --limit, lower by what the codec usually adds to the peaks
// it is given, so that few moments need encoding again.
constexpr double CODEC_OVERSHOOT_DB = 3;
// How --limit brings the moments whose decoded peaks passed the ceiling under it: it limits
// them further and encodes them again, judged by decoding them again, for up to SPLICE_ROUNDS
// rounds, and then decodes the whole greeting, up to SPLICE_TRIALS times. Where that does not
// do, it encodes the whole greeting again, up to LIMIT_TRIALS times: the first times with
// the limiter's ceiling lowered, the later ones, where that did not do, with the gain.
constexpr int SPLICE_ROUNDS = 4;
constexpr int SPLICE_TRIALS = 3;
constexpr int LIMIT_TRIALS = 8;
constexpr int CEILING_TRIALS = 4;
// Around the frames encoded again: the frames before them that bring a fresh encoder to the
// state the greeting's had (encoded, not kept), and the frames after them, kept too, that
// the further limiting's release changes.
constexpr std::size_t WARM_UP_FRAMES = 2;
constexpr std::size_t RELEASE_FRAMES = 2;
// The frames before a run of them from which a fresh decoder decodes about as the greeting's.
constexpr std::size_t DECODER_WARM_UP_FRAMES = 10;

// What a round of splices does with each frame.
enum class Splice : char { keep, warm_up, encode };

// The records that --limit makes and judges: the frames as the first encode was given them
// (`fed`, mono), the records made of them, the peak of each decoded frame, and what the frames
// to encode again are limited to, as a factor of their own peak.
struct Splicing {
  std::vector<std::int16_t> fed;
  RecordBook book;
  std::vector<float> peaks;
  std::vector<double> lowered;
  std::vector<Splice> plan;
};

// Decodes `book` as callers will hear it into `heard`, with each frame's peak in `peaks`.
void hear(const RecordBook& book, const SpeexEncoding& codec, std::optional<AsHeard>& heard,
          std::vector<float>& peaks) {
  heard.emplace(codec.mode, codec.frame_size);
  peaks.clear();
  heard->keep_frame_peaks(&peaks);
  for (std::size_t j = 0; j < book.size(); ++j) heard->record(book.payload(j), book.count(j), 1);
}

// Calls `run(from, to)` for each run of frames that `plan` does not keep.
template <typename Run>
void for_each_run(const std::vector<Splice>& plan, Splice kind, Run run) {
  for (std::size_t a = 0; a < plan.size();) {
    if (plan[a] == Splice::keep || (kind == Splice::encode && plan[a] != Splice::encode)) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b + 1 < plan.size() && plan[b + 1] != Splice::keep &&
           (kind != Splice::encode || plan[b + 1] == Splice::encode))
      ++b;
    run(a, b);
    a = b + 1;
  }
}

// Decodes again, into `peaks`, the frames encoded again and a few after them, each run from a
// fresh decoder a few frames before it: close to what the whole greeting decoded gives them,
// at a fraction of the cost.
void hear_around(Splicing& s, const SpeexEncoding& codec) {
  AsHeard around(codec.mode, codec.frame_size);
  std::vector<float> found;
  around.keep_frame_peaks(&found);
  const std::size_t n = std::min(s.book.size(), s.peaks.size());
  for_each_run(s.plan, Splice::encode, [&](std::size_t a, std::size_t b) {
    const std::size_t from = a >= DECODER_WARM_UP_FRAMES ? a - DECODER_WARM_UP_FRAMES : 0;
    const std::size_t to = std::min(n - 1, b + RELEASE_FRAMES);
    around.restart();
    found.clear();
    for (std::size_t j = from; j <= to; ++j) around.record(s.book.payload(j), s.book.count(j), 1);
    for (std::size_t k = a; k <= to && k - from < found.size(); ++k) s.peaks[k] = found[k - from];
  });
}

// Writes the records of `book` to `out`, counted into `r`.
FrameLoopResult write_book(const RecordBook& book, std::FILE* out, FrameLoopResult r) {
  r.records = 0;
  r.odd_records = 0;
  for (std::size_t j = 0; j < book.size(); ++j) {
    if (!write_voice_record(out, book.payload(j), book.count(j)) || std::ferror(out)) {
      r.end = FrameLoopEnd::write_failed;
      r.error = errno != 0 ? errno : EIO;
      return r;
    }
    if (book.count(j) != RECORD_SYNC_LENGTH) ++r.odd_records;
    ++r.records;
  }
  return r;
}

// Lowers what each decoded frame whose peak passed `ceiling` is limited to, by twice as much
// as it passed (the codec's error does not shrink with the peaks alone) and 1 dB more, and
// marks the frames to encode again in `plan`. False when no frame passed.
bool plan_splices(Splicing& s, int frame_size, int lookahead, double ceiling) {
  const std::size_t frames = s.plan.size();
  std::fill(s.plan.begin(), s.plan.end(), Splice::keep);
  bool over = false;
  for (std::size_t k = 0; k < s.peaks.size() && k < frames; ++k) {
    if (s.peaks[k] <= ceiling) continue;
    over = true;
    const double factor = std::pow(10.0, -(2 * 20 * std::log10(s.peaks[k] / ceiling) + 1) / 20);
    // The decoded frame k is the audio `lookahead` samples earlier: one or two of its frames.
    const auto first_sample = static_cast<std::int64_t>(k * frame_size) - lookahead;
    const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, first_sample / frame_size));
    const std::size_t hi = std::min(
        frames - 1, static_cast<std::size_t>((first_sample + frame_size - 1) / frame_size));
    for (std::size_t f = lo; f <= hi; ++f) s.lowered[f] *= factor;
    for (std::size_t f = lo; f <= std::min(frames - 1, hi + RELEASE_FRAMES); ++f)
      s.plan[f] = Splice::encode;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    if (s.plan[f] != Splice::encode) continue;
    for (std::size_t w = f >= WARM_UP_FRAMES ? f - WARM_UP_FRAMES : 0; w < f; ++w) {
      if (s.plan[w] == Splice::keep) s.plan[w] = Splice::warm_up;
    }
  }
  return over;
}

// Encodes again the runs of frames that the plan marks, each by a fresh encoder from its
// warm-up frames on, the frames as the first encode was given them, limited further by a
// limiter of their own to `lowered` times their peaks; the records encoded replace those of
// the book.
void splice(Splicing& s, SpeexEncoding& codec) {
  const auto frame_size = static_cast<std::size_t>(codec.frame_size);
  const std::size_t frames = s.plan.size();
  // The limiter's ceiling for each frame, as a factor of full scale, which no sample passes.
  std::vector<double> ceilings(frames, 1.0);
  for (std::size_t f = 0; f < frames; ++f) {
    if (s.lowered[f] >= 1.0 || (f + 1) * frame_size > s.fed.size()) continue;
    const auto first = s.fed.begin() + static_cast<std::ptrdiff_t>(f * frame_size);
    int peak = 0;
    for (auto v = first; v != first + static_cast<std::ptrdiff_t>(frame_size); ++v)
      peak = std::max(peak, std::abs(static_cast<int>(*v)));
    ceilings[f] = s.lowered[f] * peak / 32768.0;
  }
  RecordBook made;
  std::array<std::int16_t, MAX_FRAME_SAMPLES> frame{};
  std::array<unsigned char, PACKET_BYTES> packet{};
  void* encoder = codec.encoder.get();
  std::size_t kept = 0;  // the frames of the book taken over so far
  for_each_run(s.plan, Splice::warm_up, [&](std::size_t a, std::size_t b) {
    for (; kept < a; ++kept) made.add(s.book.payload(kept), s.book.count(kept));
    speex_encoder_ctl(encoder, SPEEX_RESET_STATE, nullptr);
    speex_bits_reset(&codec.bits);
    PeakLimiter limiter(32768);
    limiter.lower(&ceilings, a);
    auto sample = [&s](std::size_t at) { return at < s.fed.size() ? s.fed[at] : 0; };
    std::size_t in = a * frame_size;  // the next sample to push
    for (int k = 0; k < PeakLimiter::DELAY; ++k) limiter.push(sample(in++));
    for (std::size_t j = a; j <= b; ++j) {
      for (std::size_t k = 0; k < frame_size; ++k) frame[k] = limiter.push(sample(in++));
      speex_encode_int(encoder, frame.data(), &codec.bits);
      speex_bits_insert_terminator(&codec.bits);
      const int count =
          speex_bits_write(&codec.bits, reinterpret_cast<char*>(packet.data()), PACKET_BYTES);
      speex_bits_reset(&codec.bits);
      if (s.plan[j] == Splice::encode) {
        made.add(packet.data(), count);
      } else {
        made.add(s.book.payload(j), s.book.count(j));
      }
    }
    kept = b + 1;
  });
  for (; kept < s.book.size(); ++kept) made.add(s.book.payload(kept), s.book.count(kept));
  std::swap(s.book, made);
}

// Delivers `source` again from its start with its peaks limited to `ceiling`. The limiter
// turns down by at most its 12 dB: what more is needed, the gain gives up.
void limit_within_reach(FrameSource& source, double ceiling) {
  double gain_change = 0;
  const double largest = source.gained_peak();
  const double needed = 20 * std::log10(std::max(largest, 1.0) / ceiling);
  if (needed > PeakLimiter::MAX_REDUCTION_DB) gain_change = PeakLimiter::MAX_REDUCTION_DB - needed;
  source.limit_again(ceiling, gain_change);
}

// With --limit: encodes `source` into memory, decodes it again, and where a peak of the decoded
// greeting passes LIMIT_CEILING_DBFS (the codec overshoots the peaks it is given), limits the
// peaks there further and encodes those moments again; where that does not do, the whole
// greeting. Then writes the stream that keeps the ceiling to `out`. `meter` and `heard` hold
// what the written stream measures.
FrameLoopResult encode_under_ceiling(const EncoderSettings& settings, SpeexEncoding& codec,
                                     FrameSource& source, std::FILE* out, FrameHook* hook,
                                     Meter& meter, std::optional<AsHeard>& heard,
                                     Reporter& reporter) {
  const double promised = 32768 * std::pow(10.0, LIMIT_CEILING_DBFS / 20);
  double ceiling = promised;
  if (source.limiter() != nullptr) {
    ceiling = source.limiter()->ceiling() * std::pow(10.0, -CODEC_OVERSHOOT_DB / 20);
    limit_within_reach(source, ceiling);
  }
  // Only the moments that passed are encoded again where the records are single frames of
  // mono audio that nothing else changes as it is encoded.
  const bool splices = settings.nframes == 1 && codec.channels == 1 && codec.preprocess == nullptr;
  Splicing s;
  heard.emplace(codec.mode, codec.frame_size);
  heard->keep_frame_peaks(&s.peaks);
  const FrameLoopResult first =
      encode_frames(settings, codec, source, nullptr, hook, &meter, &*heard, reporter, &s.book,
                    splices ? &s.fed : nullptr);
  if (first.end != FrameLoopEnd::input_done) return first;
  if (heard->unclipped_peak_dbfs() <= LIMIT_CEILING_DBFS) return write_book(s.book, out, first);

  CollectingReporter unsaid;
  if (splices) {
    SpeexEncoding again;
    if (!start_encoder(settings, source.frame_format(), again, unsaid))
      return {FrameLoopEnd::write_failed, ENOMEM};
    configure_encoder(settings, again, unsaid);
    s.lowered.assign(s.book.size(), 1.0);
    s.plan.assign(s.book.size(), Splice::keep);
    for (int trial = 0; trial < SPLICE_TRIALS; ++trial) {
      for (int round = 0;
           round < SPLICE_ROUNDS && plan_splices(s, codec.frame_size, codec.lookahead, promised);
           ++round) {
        splice(s, again);
        hear_around(s, codec);
      }
      hear(s.book, codec, heard, s.peaks);
      if (heard->unclipped_peak_dbfs() <= LIMIT_CEILING_DBFS) return write_book(s.book, out, first);
    }
  }

  // The whole greeting again, with the ceiling lowered for all of it.
  RecordBook book;
  for (int trial = 1;; ++trial) {
    const double peak = heard->unclipped_peak_dbfs();
    if (trial >= CEILING_TRIALS) {
      // The overshoot did not follow the ceiling down: the whole greeting down by it.
      source.limit_again(ceiling, LIMIT_CEILING_DBFS - peak - 0.2);
    } else {
      // Down by half as much again as the overshoot (the codec's error does not shrink with
      // the peaks alone), and a little more than the rounding of the figures.
      ceiling *= std::pow(10.0, (1.5 * (LIMIT_CEILING_DBFS - peak) - 0.1) / 20);
      limit_within_reach(source, ceiling);
    }
    SpeexEncoding fresh;
    if (!start_encoder(settings, source.frame_format(), fresh, unsaid))
      return {FrameLoopEnd::write_failed, ENOMEM};
    configure_encoder(settings, fresh, unsaid);
    meter = Meter();
    book.clear();
    heard.emplace(codec.mode, codec.frame_size);
    const FrameLoopResult r =
        encode_frames(settings, fresh, source, nullptr, nullptr, &meter, &*heard, reporter, &book);
    if (r.end != FrameLoopEnd::input_done) return r;
    if (heard->unclipped_peak_dbfs() <= LIMIT_CEILING_DBFS || trial + 1 == LIMIT_TRIALS)
      return write_book(book, out, r);
  }
}

// What callers will hear of an announcement: its speech level and peak (unless quiet), and a
// warning when it is too quiet, too loud or clipped.
void report_speech_level(const EncoderSettings& settings, const SpeechLevel& measured,
                         const SpeechSpan& span, bool decoded, Reporter& reporter) {
  double level = 0;
  double peak = 0;
  const bool sound = measured.level_db(level) && measured.peak_dbfs(peak);
  const double active = measured.active_seconds();
  const bool speech = sound && active >= SpeechLevel::MIN_ACTIVE_SECONDS;
  if (!settings.quiet) {
    if (speech) {
      // Measured as callers hear it (the stream decoded again) with --level; else, at no
      // cost, before the codec, whose overshoot a peak near full scale may not survive.
      reporter.notice("Speech level: %.1f dB (ITU-T P.56), peak %.1f dBFS%s\n", level, peak,
                      decoded ? "" : " before encoding");
    } else if (sound) {
      reporter.notice("Speech level: too little speech to measure (%.1f s)\n", active);
    } else {
      reporter.say(Said::notice, "Speech level: none, the announcement is silent\n");
    }
  }
  // What brings the level right: --level, or, when it was given and the peaks held it back,
  // an editor's limiter or compressor before it.
  const char* cure = !settings.level  ? "--level -22 sets a usual one"
                     : settings.limit ? "a limiter or compressor in an editor first"
                                      : "a limiter or compressor in an editor first, or --limit";
  if (speech && level < -32) {
    reporter.warning(
        "Warning: a speech level of %.1f dB is low: callers will hardly hear it (%s)\n", level,
        cure);
  } else if (speech && level > -12) {
    reporter.warning(
        "Warning: a speech level of %.1f dB is high: callers will hear it loud and distorted "
        "(%s)\n",
        level, cure);
  }
  if (measured.reaches_full_scale()) {
    reporter.say(
        Said::warning,
        "Warning: samples reach full scale: the announcement is clipped (--level -22 sets a "
        "usual level below it)\n");
  }
  // Callers who hear nothing for seconds hang up.
  double before = 0;
  double after = 0;
  if (speech && span.silence(level, before, after)) {
    if (before > 1.0) {
      reporter.notice("Note: %.1f s of silence before the speech; --trim removes it\n", before);
    }
    if (after > 2.0) {
      reporter.notice("Note: %.1f s of silence after the speech; --trim removes it\n", after);
    }
  }
}

// How much --limit turned the peaks down.
void report_limiting(const PeakLimiter& limiter, Reporter& reporter) {
  const double total = static_cast<double>(limiter.pushed());
  reporter.notice(
      "Limited the peaks (%.1f dBFS after the gain) by up to %.1f dB, %.1f %% of the time\n",
      20 * std::log10(limiter.largest_input() / 32768), limiter.deepest_reduction_db(),
      total > 0 ? 100.0 * static_cast<double>(limiter.limited_samples()) / total : 0.0);
}

// Where --limit landed: short of the level asked when keeping the ceiling after the codec
// would have limited the speech itself, and limiting that is no longer a few peaks.
void report_limit_landing(const EncoderSettings& settings, const AsHeard& heard,
                          const FrameSource& source, Reporter& reporter) {
  double level = 0;
  if (heard.level().level_db(level) && settings.level_db - level > 0.5) {
    reporter.notice(
        "Note: --limit reached %.1f dB, not %g: more would limit the speech itself, not its "
        "peaks\n",
        level, settings.level_db);
  }
  const PeakLimiter* limiter = source.limiter();
  const double pushed = limiter != nullptr ? static_cast<double>(limiter->pushed()) : 0;
  const double share =
      pushed > 0 ? 100.0 * static_cast<double>(limiter->limited_samples()) / pushed : 0;
  if (share > 10) {
    reporter.notice(
        "Note: --limit turned the audio down %.0f %% of the time, which is the speech itself, "
        "not a few peaks: a lower --level keeps the greeting natural\n",
        share);
  }
}

// Says that `input_name` is of `kind`, which the encoder cannot read: for audio, with the
// command that converts it on a pipe (quoted, with this run's output and --level).
void report_refused(const EncoderSettings& settings, FileKind kind, const char* input_name,
                    const char* output_name, Reporter& reporter) {
  const FileKindRow& row = file_kind(kind);
  const std::string shown = shown_name(input_name, StandardStream::input);
  const char* name = shown.c_str();
  if (!row.audio) {
    reporter.error("Error: %s is %s, not WAV or raw PCM\n", name, row.refused);
    return;
  }
  char level[32] = "";
  if (settings.level) std::snprintf(level, sizeof level, " --level %g", settings.level_db);
  const std::string in = is_dash(input_name) ? "INPUT" : shell_word(input_name);
  reporter.error(
      "Error: %s is %s audio, which voxpack-hl cannot read; decode it to WAV on a pipe first: "
      "ffmpeg -loglevel error -i %s -f wav - | voxpack-hl --tam%s - %s\n",
      name, row.refused != nullptr ? row.refused : row.name, in.c_str(), level,
      shell_word(output_name).c_str());
}

// Whether --tam is to take an input of no kind it knows as raw PCM: a raw format option says
// so, or a raw suffix.
bool raw_declared(const EncoderSettings& settings, const char* input_name) {
  return settings.raw_format_given || has_suffix(input_name, ".raw") ||
         has_suffix(input_name, ".pcm") || has_suffix(input_name, ".sw") ||
         has_suffix(input_name, ".s16");
}

}  // namespace

EngineResult encode_stream(const EncoderSettings& settings, std::FILE* input,
                           const char* input_name, Output& output, Reporter& reporter,
                           bool name_refused) {
  EngineResult result;
  auto failed = [&result, &reporter] {
    result.failure = reporter.failure();
    return result;
  };
  auto allowed = [&result, name_refused] {
    result.refused = name_refused;  // which the command line says
    return !name_refused;
  };
  FrameSource source;
  const WavRates rates = settings.tam ? WavRates::resampled : WavRates::codec;
  if (!source.open(input, input_name, settings.raw_format, rates, reporter,
                   raw_declared(settings, input_name))) {
    if (source.refused() != FileKind::unknown) {
      report_refused(settings, source.refused(), input_name, output.name(), reporter);
    }
    return failed();
  }
  // A --tam run may read and convert its whole input before it writes: what can be known about
  // the output is looked at first, so that a bad name costs nothing.
  if (settings.tam && (!output.differs_from(input) || !allowed() || !output.check())) {
    return failed();
  }
  Progress progress(reporter, settings.progress);
  const Greeting greeting{settings.quiet, settings.level, settings.level_db, settings.limit,
                          settings.trim};
  if (settings.tam && !source.build_greeting(greeting, input, progress)) return failed();

  SpeexEncoding codec;
  if (!start_encoder(settings, source.frame_format(), codec, reporter)) return failed();
  if (!output.differs_from(input) || !allowed()) return failed();
  std::FILE* out = output.open();
  if (out == nullptr) return failed();

  configure_encoder(settings, codec, reporter);
  BitrateDisplay display(settings, reporter);
  Meter meter;  // with --tam: what callers will hear, measured as it is encoded
  // With --level (and --limit): the level and peak after the codec, the stream decoded again.
  std::optional<AsHeard> heard;
  if (settings.level && codec.channels == 1) heard.emplace(codec.mode, codec.frame_size);
  progress.watch("Encoded", source.position_file(),
                 static_cast<double>(codec.frame_size) / codec.rate);
  FrameHook* hook = settings.verbose ? &display : progress.hook();
  const FrameLoopResult r =
      settings.limit && heard
          ? encode_under_ceiling(settings, codec, source, out, hook, meter, heard, reporter)
          : encode_frames(settings, codec, source, out, hook, settings.tam ? &meter : nullptr,
                          heard ? &*heard : nullptr, reporter);
  progress.end();
  if (!finish_output(r, input_name, output, reporter)) return failed();
  result.records = r.records;
  result.seconds = static_cast<double>(r.samples) / codec.rate;

  if (settings.tam) {
    report_speech_level(settings, heard ? heard->level() : meter.level(), meter.span(),
                        heard.has_value(), reporter);
    if (source.limiter() != nullptr && !settings.quiet)
      report_limiting(*source.limiter(), reporter);
    if (settings.limit && heard && !settings.quiet)
      report_limit_landing(settings, *heard, source, reporter);
  }
  const bool plays = codec.mode == speex_lib_get_mode(SPEEX_MODEID_NB) && codec.rate == TAM_RATE &&
                     codec.channels == 1 && r.odd_records == 0;
  if (!plays) {
    reporter.say(
        Said::warning,
        "Warning: this stream will not play on the answering machine, which plays only 38-byte "
        "records of 8000 Hz mono audio made at the default settings (see --tam)\n");
  }
  result.ok = true;
  return result;
}
