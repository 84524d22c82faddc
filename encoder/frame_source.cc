// SPDX-License-Identifier: BSD-3-Clause
// The probe of an encoder input, the readers it picks, and the --tam stages put after them.
#include "encoder/frame_source.h"

#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/codec_facts.h"
#include "platform/report.h"
#include "record_stream/record_stream.h"

namespace {

// The WAV data lengths of producers that could not know the length: they mean "to the end".
bool is_placeholder_length(std::uint32_t length) {
  return length == 0xFFFFFFFF || length == 0x7FFFF000 || length == 0x7FFFFFFF;
}

// A stream over `in` that keeps every byte read through it, so that a header the encoder's
// own reader refuses can go on to libsndfile whole, even from a pipe.
struct Recording {
  std::FILE* in = nullptr;
  std::string bytes;
  bool overflowed = false;  // more than a header can sensibly hold
};

constexpr std::size_t RECORDING_LIMIT = std::size_t{1} << 20;

ssize_t read_recorded(void* cookie, char* buffer, size_t size) {
  auto* r = static_cast<Recording*>(cookie);
  const std::size_t got = read_bytes(buffer, size, r->in);
  if (r->bytes.size() + got <= RECORDING_LIMIT) {
    r->bytes.append(buffer, got);
  } else {
    r->overflowed = true;
  }
  if (got == 0 && std::ferror(r->in)) return -1;
  return static_cast<ssize_t>(got);
}

const cookie_io_functions_t RECORDING_IO = {read_recorded, nullptr, nullptr, nullptr};

// How many records from byte 0 make a voice record stream for certain.
constexpr int VOICE_RECORDS = 8;
constexpr int VOICE_RECORD_LENGTH = RECORD_SYNC_LENGTH;

// True when `bytes` begin with VOICE_RECORDS records of the answering machine's length whose
// payloads a narrowband decoder takes cleanly, and are not one byte over and over (which also
// parses as records of one length).
bool is_voice_record_stream(const unsigned char* bytes, int count) {
  constexpr int RECORD = VOICE_RECORD_LENGTH + 1;
  if (count < VOICE_RECORDS * RECORD) return false;
  bool constant = true;
  for (int i = 0; i < VOICE_RECORDS * RECORD; ++i) {
    if (i % RECORD == 0 && bytes[i] != VOICE_RECORD_LENGTH) return false;
    constant = constant && bytes[i] == bytes[0];
  }
  if (constant) return false;
  std::unique_ptr<void, DecoderStateDeleter> decoder(
      speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB)));
  if (decoder == nullptr) return false;
  SpeexBits bits;
  speex_bits_init(&bits);
  std::array<spx_int16_t, 2000> frame{};
  bool clean = true;
  for (int r = 0; r < VOICE_RECORDS && clean; ++r) {
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(bytes + r * RECORD + 1),
                         VOICE_RECORD_LENGTH);
    clean = speex_decode_int(decoder.get(), &bits, frame.data()) == 0 &&
            speex_bits_remaining(&bits) >= 0;
  }
  speex_bits_destroy(&bits);
  return clean;
}

// The most channels --tam mixes down: libsndfile's limit.
constexpr int MAX_CHANNELS = 1024;

const char* layout_name(int channels, char* buffer, std::size_t size) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  std::snprintf(buffer, size, "%d-channel", channels);
  return buffer;
}

}  // namespace

bool FrameSource::open(std::FILE* in, const char* in_name, const PcmFormat& raw_format,
                       WavRates rates, Reporter& reporter, bool raw_declared) {
  reporter_ = &reporter;
  in_ = in;
  in_name_ = in_name;
  input_format_ = raw_format;
  ahead_.fill(in, PROBE_LENGTH);
  if (std::ferror(in)) {
    reporter_->read_error(in_name, errno);
    return false;
  }
  const bool tam = rates == WavRates::resampled;
  if (ahead_.starts_with("RIFF", 4)) {
    if (!open_wav(tam ? WavRates::any : rates)) return false;
  } else {
    const FileKind kind = sniff_kind(in, ahead_);
    if (kind == FileKind::unknown) {
      ahead_.fill(in, VOICE_RECORDS * (VOICE_RECORD_LENGTH + 1) - ahead_.count);
    }
    if (std::ferror(in)) {
      reporter_->read_error(in_name, errno);
      return false;
    }
    if (kind != FileKind::unknown) return open_foreign(kind, tam);
    if (is_voice_record_stream(ahead_.bytes.data(), ahead_.count)) {
      reporter_->error("Error: %s is a voice record stream already; voxunpack-hl decodes it\n",
                       shown_name(in_name, StandardStream::input).c_str());
      return false;
    }
    // --tam takes any audio: what is of no kind it knows is raw PCM only when declared so.
    if (tam && !raw_declared && ahead_.count > 0) {
      reporter_->error(
          "Error: %s is no audio file --tam knows; if it is raw PCM, give its format (--rate, "
          "--le/--be, --8bit, --stereo)\n",
          shown_name(in_name, StandardStream::input).c_str());
      return false;
    }
  }
  if (reader_ == nullptr) {
    frame_format_ = input_format_;
    pcm_.emplace(in, input_format_, ahead_, remaining_);
    reader_ = &*pcm_;
  }
  chain();
  return true;
}

// A file of another kind: refused, or with --tam read through libsndfile.
bool FrameSource::open_foreign(FileKind kind, bool tam) {
  const std::string shown = shown_name(in_name_, StandardStream::input);
  const char* name = shown.c_str();
  const FileKindRow& row = file_kind(kind);
  if (!row.sndfile_reads) {
    refused_ = kind;  // the engine says it, with the command that converts it
    return false;
  }
  if (!tam) {
    reporter_->error(
        "Error: %s is %s audio, not WAV or raw PCM; --tam converts it (see man voxpack-hl)\n", name,
        row.name);
    return false;
  }
  return open_with_sndfile(held_bytes(), nullptr);
}

// The WAV header, read by the encoder's own reader; with `rates` any (--tam), a header it does
// not take goes on to libsndfile, with every byte already read.
bool FrameSource::open_wav(WavRates rates) {
  const bool tam = rates == WavRates::any;
  WavRefusal refusal;
  refusal.quiet = true;  // said here, unless libsndfile is to try the file
  std::uint32_t data_size = 0;
  PcmFormat& f = input_format_;
  Recording recording;
  recording.in = in_;
  std::FILE* header = in_;
  if (tam) {
    header = fopencookie(&recording, "rb", RECORDING_IO);
    if (header == nullptr) {
      reporter_->read_error(in_name_, errno);
      return false;
    }
    setvbuf(header, nullptr, _IONBF, 0);  // takes from the input exactly what the reader asks
  }
  const int scanned =
      scan_wav_header(header, f.rate, f.channels, f.bits, data_size, rates, &refusal);
  const bool read_failed = std::ferror(header) || std::ferror(in_);
  if (header != in_) std::fclose(header);
  if (read_failed) {
    const int err = errno != 0 ? errno : EIO;
    if (!tam && scanned == -1 && refusal.message != nullptr) {
      reporter_->say(Said::error, refusal.message);  // what the header showed before the error
    }
    reporter_->read_error(in_name_, err);
    return false;
  }
  // A format that holds no audio (no channels, a rate of 0), or, with --tam, counts past what
  // any reader takes: nothing for libsndfile to try. The counts as the header has them.
  const auto channels = static_cast<std::uint16_t>(f.channels);
  const auto rate = static_cast<std::uint32_t>(f.rate);
  const bool damaged = channels == 0 || rate == 0 || (tam && (f.channels < 0 || f.rate < 0));
  if (scanned == -1 && refusal.whole_format && damaged) {
    char why[128];
    if (channels == 0) {
      std::snprintf(why, sizeof why, "it has no channels");
    } else if (f.channels < 0) {
      std::snprintf(why, sizeof why, "it declares %u channels, where --tam takes 1 to %d", channels,
                    MAX_CHANNELS);
    } else if (rate == 0) {
      std::snprintf(why, sizeof why, "its rate is 0 Hz");
    } else {
      std::snprintf(why, sizeof why, "its rate is %u Hz, where --tam takes %d to %d Hz", rate,
                    RESAMPLED_MIN_RATE, RESAMPLED_MAX_RATE);
    }
    reporter_->error("Error: %s is a damaged WAV file: %s\n",
                     shown_name(in_name_, StandardStream::input).c_str(), why);
    return false;
  }
  if (scanned == -1) {
    if (tam && !recording.overflowed) {
      return open_with_sndfile(held_bytes() + recording.bytes, refusal.message);
    }
    reporter_->say(Said::error, refusal.message);
    if (refusal.kind[0] != '\0') {
      reporter_->notice("Note: %s is %s; --tam converts it\n",
                        shown_name(in_name_, StandardStream::input).c_str(), refusal.kind);
    }
    return false;
  }
  f.little_endian = true;
  remaining_ = is_placeholder_length(data_size) ? std::int64_t{-1} : std::int64_t{data_size};
  ahead_.next = ahead_.count;  // the preamble is no audio
  return true;
}

bool FrameSource::open_with_sndfile(const std::string& prefix, const char* refusal) {
  sndfile_.emplace();
  if (!sndfile_->open(in_, in_name_, prefix, refusal, *reporter_)) return false;
  input_format_.rate = sndfile_->rate();
  input_format_.channels = sndfile_->channels();
  input_format_.bits = 16;
  input_format_.little_endian = true;
  frame_format_ = input_format_;
  frame_format_.channels = 1;  // the reader mixes the channels down
  reader_ = &*sndfile_;
  return true;
}

std::string FrameSource::held_bytes() const {
  return std::string(reinterpret_cast<const char*>(ahead_.bytes.data()),
                     static_cast<std::size_t>(ahead_.count));
}

bool FrameSource::holds_no_audio() {
  if (sndfile_) return sndfile_->frames() == 0;
  // Audio is at least one whole sample frame: a byte of 16-bit PCM is none.
  const int need = std::max(1, input_format_.channels) * std::max(1, input_format_.bits / 8);
  if (remaining_ >= 0 && remaining_ < need) return true;
  if (ahead_.pending() < need) {
    const int added = ahead_.fill(in_, need - ahead_.pending());
    // The frame reader takes held bytes without counting them against the data length.
    if (remaining_ >= 0) remaining_ -= added;
    if (std::ferror(in_)) return false;  // a read error is the frame loop's to report
  }
  return ahead_.pending() < need;
}

bool FrameSource::convert_for_tam(bool quiet) {
  const int rate = input_format_.rate == 0 ? TAM_RATE : input_format_.rate;
  const std::string shown = shown_name(in_name_, StandardStream::input);
  const char* name = shown.c_str();
  if (rate > RESAMPLED_MAX_RATE || rate < RESAMPLED_MIN_RATE) {
    reporter_->error("Error: --tam converts %d to %d Hz; %s is %d Hz\n", RESAMPLED_MIN_RATE,
                     RESAMPLED_MAX_RATE, name, rate);
    return false;
  }
  if (holds_no_audio()) {
    reporter_->error("Error: %s holds no audio\n", name);
    return false;
  }
  frame_format_.rate = TAM_RATE;
  frame_format_.channels = 1;
  silent_end_ = true;
  PcmFormat converted = input_format_;
  converted.rate = rate;
  if (sndfile_) converted.channels = 1;  // mixed down as it is read
  // Said for every input that is not 8000 Hz mono, whichever reader mixes it down.
  if (!quiet && (rate != TAM_RATE || input_format_.channels != 1)) {
    char layout[32];
    const char* channels = layout_name(input_format_.channels, layout, sizeof layout);
    if (sndfile_) {
      reporter_->notice("Converting %d Hz %s %s to %d Hz mono\n", rate, channels,
                        sndfile_->kind().c_str(), TAM_RATE);
    } else {
      reporter_->notice("Converting %d Hz %s to %d Hz mono\n", rate, channels, TAM_RATE);
    }
  }
  if (rate != TAM_RATE || converted.channels != 1) {
    converter_.emplace();
    if (!converter_->start(converted, *reader_, *reporter_)) return false;
  }
  chain();
  return true;
}

void FrameSource::chain() {
  top_ = converter_ ? static_cast<SampleReader*>(&*converter_) : reader_;
  if (gain_) top_ = &*gain_;
}

int FrameSource::read_frame(int frame_size, std::int16_t* frame) {
  const int got = top_->read(frame_size, frame);
  if (got < 0) read_error_ = errno != 0 ? errno : EIO;
  // The encoder's last frames, which flush its delay, are silence in a greeting, not the last
  // frame again: that would be heard as its last few milliseconds twice.
  if (got == 0 && silent_end_) {
    std::fill(frame, frame + frame_size * frame_format_.channels, std::int16_t{0});
  }
  return got;
}

bool FrameSource::spool(bool spans) {
  if (gain_) return true;
  SampleReader& converted = converter_ ? static_cast<SampleReader&>(*converter_) : *reader_;
  gain_.emplace();
  if (!gain_->take(converted, in_name_, *reporter_, spans, spool_hook_)) return false;
  chain();
  return true;
}

bool FrameSource::set_trim(bool quiet) {
  if (!spool(true)) return false;
  double level = 0;
  double before = 0;
  double after = 0;
  if (!gain_->measured().level_db(level) || !gain_->span().silence(level, before, after)) {
    return true;  // silence: nothing to tell speech from
  }
  constexpr double MARGIN = 0.3;  // seconds of silence kept at each end
  const double cut_before = std::max(0.0, before - MARGIN);
  const double cut_after = std::max(0.0, after - MARGIN);
  const auto total = static_cast<std::int64_t>(gain_->span().seconds() * TAM_RATE);
  const auto first = static_cast<std::int64_t>(std::lround(cut_before * TAM_RATE));
  const auto dropped_end = static_cast<std::int64_t>(std::lround(cut_after * TAM_RATE));
  gain_->cut(first, std::max<std::int64_t>(0, total - first - dropped_end));
  if (!quiet) {
    reporter_->notice("Trimmed %.1f s of silence before the speech and %.1f s after it\n",
                      cut_before, cut_after);
  }
  return true;
}

bool FrameSource::set_level(double target_db, bool limit) {
  if (!spool(false)) return false;
  const SpeechLevel& measured = gain_->measured();

  double level = 0;
  double peak = 0;
  if (!measured.level_db(level) || !measured.peak_dbfs(peak)) return true;  // silence
  if (measured.active_seconds() < SpeechLevel::MIN_ACTIVE_SECONDS) {
    reporter_->warning(
        "Warning: too little speech in %s to set its level (%.1f s): --level leaves it as it "
        "is\n",
        shown_name(in_name_, StandardStream::input).c_str(), measured.active_seconds());
    return true;
  }
  constexpr double CEILING_DBFS = -1.0;
  double gain_db = target_db - level;
  const double over = peak + gain_db - CEILING_DBFS;  // how far the peaks would pass it
  if (over > 0 && !limit) {
    gain_db -= over;
    reporter_->notice(
        "Note: the peaks at %.1f dBFS hold the level at %.1f dB; a limiter or compressor in an "
        "editor first, or --limit\n",
        peak, level + gain_db);
  } else if (over > 0) {
    // The peaks, once limited, no longer add to the level: one trial run of the limiter says
    // by how much the gain falls short, and the gain makes it up.
    const double ceiling = 32768 * std::pow(10.0, CEILING_DBFS / 20);
    // The level with `gain` through the limiter, left as it is for silence; false after
    // saying that the copy could not be read.
    auto trial = [&](double gain, double& found) {
      errno = 0;
      if (gain_->limited_level(gain, ceiling, found) || errno == 0) return true;
      reporter_->copy_error(in_name_, errno);
      return false;
    };
    double limited = target_db;
    if (!trial(gain_db, limited)) return false;
    gain_db += target_db - limited;
    const double needed = peak + gain_db - CEILING_DBFS;
    if (needed > PeakLimiter::MAX_REDUCTION_DB) {
      gain_db -= needed - PeakLimiter::MAX_REDUCTION_DB;
      double held = target_db - (needed - PeakLimiter::MAX_REDUCTION_DB);
      if (!trial(gain_db, held)) return false;
      reporter_->notice(
          "Note: the peaks at %.1f dBFS hold the level at %.1f dB even with --limit, which "
          "limits by at most %.0f dB; a limiter or compressor in an editor first\n",
          peak, held, PeakLimiter::MAX_REDUCTION_DB);
    }
    gain_->limit(ceiling);
  }
  gain_->set_gain_db(gain_db);
  return true;
}

bool FrameSource::build_greeting(const Greeting& greeting, std::FILE* watched, Progress& progress) {
  if (!convert_for_tam(greeting.quiet)) return false;
  progress.watch("Read", watched, 160.0 / TAM_RATE);
  spool_hook_ = &progress;
  const bool spooled = !(greeting.level || greeting.trim) || spool(greeting.trim);
  spool_hook_ = nullptr;
  progress.end();
  return spooled && (!greeting.level || set_level(greeting.level_db, greeting.limit)) &&
         (!greeting.trim || set_trim(greeting.quiet));
}
