// SPDX-License-Identifier: BSD-3-Clause
// The encoder's frames from its input: what the first bytes say (WAV, raw PCM or a refused
// kind of file), the bytes read ahead of the audio, the WAV data still to read, the files that
// only libsndfile reads (with --tam) and, with --tam, the conversion to 8000 Hz mono, behind
// one read_frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/file_kinds.h"
#include "common/progress.h"
#include "encoder/pcm_input.h"
#include "encoder/sample_stages.h"
#include "encoder/sndfile_input.h"
#include "encoder/speech_level.h"
#include "encoder/tam_input.h"
#include "platform/platform.h"

// What the stages of a --tam greeting are to do.
struct Greeting {
  bool quiet = false;  // say nothing of the conversion and the cut
  bool level = false;  // --level: bring the speech to `level_db`
  double level_db = 0;
  bool limit = false;  // --limit
  bool trim = false;   // --trim
};

class FrameSource {
 public:
  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;  // the readers point into it
  FrameSource& operator=(const FrameSource&) = delete;

  // Reads the probe and, when it begins with "RIFF", the WAV header, leaving `in` at the first
  // sample byte; refuses compressed and foreign audio files. Raw input is laid out as
  // `raw_format` says. With `rates` resampled (--tam) every rate is taken here (see
  // build_greeting), and what the encoder's own reader does not take is read through
  // libsndfile. False after saying why (`in_name` names the input; it and `reporter` must
  // outlive this).
  // With --tam, an input of no kind that it knows is raw PCM only when `raw_declared` (a raw
  // format option, or a raw suffix).
  bool open(std::FILE* in, const char* in_name, const PcmFormat& raw_format, WavRates rates,
            Reporter& reporter, bool raw_declared = true);
  // After open() failed on a kind that the encoder cannot read: that kind, which it did not say
  // (the caller says it, with the command that converts it); unknown otherwise.
  FileKind refused() const { return refused_; }

  // What read_frame delivers: the input format, or 8000 Hz mono in a greeting.
  const PcmFormat& frame_format() const { return frame_format_; }

  // With --tam, after open(): puts the stages of a greeting together in the one order they
  // work in: the conversion to 8000 Hz mono, the whole audio read into an unnamed temporary
  // copy (for --level and --trim; `progress` shows how much of `watched` is read), the gain
  // (--level, --limit), then the cut (--trim). False after saying why not.
  bool build_greeting(const Greeting& greeting, std::FILE* watched, Progress& progress);

  // After set_level: the largest magnitude of the audio with its gain, before any limiting.
  double gained_peak() const { return gain_ ? gain_->gained_peak() : 0; }
  // The limiter that set_level put in, or null.
  const PeakLimiter* limiter() const { return gain_ ? gain_->limiter() : nullptr; }
  // After set_level: read_frame delivers the audio again from its start, the gain changed by
  // `gain_change_db` and the peaks limited to `ceiling` (a sample magnitude).
  void limit_again(double ceiling, double gain_change_db) {
    if (gain_) gain_->restart(ceiling, gain_change_db);
  }

  // The file whose position tells how much of the audio read_frame has delivered: the
  // temporary copy once spooled, else the input.
  std::FILE* position_file() const { return gain_ ? gain_->copy() : in_; }

  // Reads the next frame of `frame_size` sample frames into `frame`, zero-padded when short.
  // Returns the sample frames delivered, 0 at the end (`frame` untouched, or silence
  // in a greeting), or -1 after a read error, whose errno read_error() keeps.
  int read_frame(int frame_size, std::int16_t* frame);
  int read_error() const { return read_error_; }

 private:
  // The steps of build_greeting.
  // With --tam: checks the input's rate and that it holds audio, says what is converted (unless
  // `quiet`) and converts the frames to 8000 Hz mono when the input is not that already. False
  // after reporting why the input cannot be converted.
  bool convert_for_tam(bool quiet);

  // With --tam, after convert_for_tam: reads the whole converted audio into an unnamed
  // temporary file, measures it, and sets one gain that brings its active speech level to
  // `target_db`, limited so that the peak stays at or below -1 dBFS (said when the limit holds
  // the level lower). With `limit`, the peaks that would pass -1 dBFS are turned down instead,
  // by at most PeakLimiter::MAX_REDUCTION_DB. read_frame then delivers the audio with that
  // gain. False after reporting a read error or a failed temporary file.
  bool set_level(double target_db, bool limit);
  // With --tam, after convert_for_tam: cuts the silence before and after the speech to 0.3 s,
  // saying how much (unless `quiet`). Reads the audio into the same temporary file as
  // set_level. False after reporting a read error or a failed temporary file.
  bool set_trim(bool quiet);

  // With --tam, after convert_for_tam: reads the converted audio into the temporary copy that
  // set_level and set_trim work on (once; `spans` for set_trim). False after reporting a read
  // error or a failed temporary file.
  bool spool(bool spans);
  bool open_wav(WavRates rates);
  bool open_foreign(FileKind kind, bool tam);
  bool open_with_sndfile(const std::string& prefix, const char* refusal);
  bool holds_no_audio();
  std::string held_bytes() const;  // the bytes read ahead, all of them
  // Puts the stages together: the reader, the conversion, the gain.
  void chain();

  Reporter* reporter_ = nullptr;  // what the run says goes here
  std::FILE* in_ = nullptr;
  const char* in_name_ = "";
  PcmFormat input_format_;
  PcmFormat frame_format_;
  ReadAhead ahead_;
  std::int64_t remaining_ = -1;  // WAV data bytes still unread; negative: to the end
  std::optional<PcmReader> pcm_;
  std::optional<SndfileReader> sndfile_;
  SampleReader* reader_ = nullptr;         // the input's reader
  std::optional<TamConverter> converter_;  // --tam: to 8000 Hz mono
  std::optional<GainStage> gain_;          // --level
  FrameHook* spool_hook_ = nullptr;        // what spool calls for every block of 160 samples
  SampleReader* top_ = nullptr;            // the last stage, which read_frame reads
  int read_error_ = 0;
  bool silent_end_ = false;  // after the input's end, frames of silence (--tam)
  FileKind refused_ = FileKind::unknown;
};
