// SPDX-License-Identifier: BSD-3-Clause
// Audio files that the encoder's own reader does not take, read through libsndfile for --tam:
// WAV in any encoding and layout, AIFF, FLAC, Ogg Vorbis and Opus, MP3, CAF, Wave64, RF64 and
// BW64, AU. The channels are mixed down to one by their mean.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "encoder/pcm_input.h"

struct sf_private_tag;
struct SndfileLibrary;
struct SndfileDeleter {
  void operator()(sf_private_tag* file) const;
};

// Reads, once open, mono 16-bit samples at the file's own rate.
class SndfileReader final : public SampleReader {
 public:
  SndfileReader() = default;
  SndfileReader(const SndfileReader&) = delete;  // libsndfile points into it
  SndfileReader& operator=(const SndfileReader&) = delete;
  ~SndfileReader() override;

  // Opens the input `in`, of which `prefix` has already been read. A regular file is read from
  // its start; any other input is first copied, `prefix` and all, to an unnamed temporary
  // file, since libsndfile must seek. False after reporting why (`in_name` names the input):
  // `refusal` when it is given (what another reader said of the file), else libsndfile's
  // reason.
  bool open(std::FILE* in, const char* in_name, const std::string& prefix, const char* refusal,
            Reporter& reporter);

  // The file's rate and channels, and a name for its kind ("24-bit PCM WAV", "FLAC", ...).
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  const std::string& kind() const { return kind_; }
  // How many sample frames the file holds, as its header says.
  std::int64_t frames() const { return frames_; }

  // Delivers up to `frames` mono samples, zero-padded to `frames` when short. Returns the
  // samples delivered, 0 at the end (`samples` untouched), -1 after a read error.
  int read(int frames, std::int16_t* samples) override;
  // The same, before rounding, for the resampler: one scale per sample.
  bool reads_floats() const override { return true; }
  int read_floats(int frames, float* samples) override;

  // The state libsndfile's callbacks work on: the file read and whether its first four bytes
  // are presented as "RF64" (a BW64 file, which libsndfile does not know by that name).
  struct Source {
    std::FILE* file = nullptr;
    bool bw64 = false;
    // libsndfile's view of the file: `head`, then the file from `base` on (past an ID3v2 tag,
    // which it would hold in memory; or a plain WAV header in place of many chunks).
    std::string head;
    off_t base = 0;
    std::int64_t pos = 0;  // in the view
  };

 private:
  // read and read_floats: the frames mixed to one channel, each through `convert`.
  template <typename Sample, typename Convert>
  int read_mixed(int frames, Sample* samples, Convert convert);
  Source source_;
  std::FILE* spool_ = nullptr;     // the temporary copy of an input that cannot seek
  SndfileLibrary* lib_ = nullptr;  // libsndfile, loaded when a file is opened
  std::unique_ptr<sf_private_tag, SndfileDeleter> file_;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t frames_ = 0;
  std::string kind_;
  bool failed_ = false;
  std::array<float, 8192> block_{};
};
