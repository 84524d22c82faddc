// SPDX-License-Identifier: BSD-3-Clause
// PCM input of the encoder: the WAV header reader and the frame reader, for files and pipes
// alike (neither ever seeks).
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/codec_facts.h"
#include "platform/platform.h"
#include "platform/report.h"

// Format of input samples. 8-bit samples are unsigned with an offset of 128, 16-bit samples are
// signed; stereo samples are interleaved, left first.
struct PcmFormat {
  int rate = 0;  // Hz; 0 means not given
  int channels = 1;
  int bits = 16;
  bool little_endian = true;
};

// How many bytes the encoder takes from the start of its input to look for "RIFF".
constexpr int PROBE_LENGTH = 12;

// Bytes already taken from the input that belong in front of the first frame.
struct PcmProbe {
  const unsigned char* bytes;
  int count;  // 0 to PROBE_LENGTH: fewer when the input is shorter than the probe
};

// Which sample rates a WAV header may give: those the codec is made for (8000, 11025, 16000,
// 22050, 32000, 44100 and 48000 Hz), for input that is resampled 1000 to 384000 Hz, or any
// (the caller checks the rate).
enum class WavRates { codec, resampled, any };
constexpr int RESAMPLED_MIN_RATE = 1000;
constexpr int RESAMPLED_MAX_RATE = 384000;

// Why scan_wav_header refused a header, for a caller that says more or tries another reader.
struct WavRefusal {
  bool quiet = false;             // keep the message here instead of printing it
  const char* message = nullptr;  // the refusal
  char kind[64] = "";  // for a format the reader does not take: what it is ("24-bit PCM WAV")
  bool whole_format = false;  // the format chunk was read to its end
};

// Reads the WAV chunks that follow the 12-byte RIFF preamble and leaves `in` at the first sample
// byte. Returns 1 with the four outputs filled, or -1 after printing the reason on stderr (or,
// with `refusal` quiet, keeping it there).
int scan_wav_header(std::FILE* in, int& rate, int& channels, int& bits, std::uint32_t& data_size,
                    WavRates rates = WavRates::codec, WavRefusal* refusal = nullptr);

// Reads one frame of `frame_len` sample frames and converts it into `samples` (16-bit, host
// order, zero-padded when short). `probe` (or nullptr) goes in front of the bytes read;
// `remaining` (or nullptr) is the count of WAV data bytes still unread, decreased here.
// Returns the number of whole sample frames delivered; 0 leaves `samples` untouched.
int fetch_pcm_frame(std::FILE* in, int frame_len, int bits, int channels, bool little_endian,
                    std::int16_t* samples, const PcmProbe* probe, std::int64_t* remaining);

// A sample converted to 16 bits: rounded to the nearest integer and held within -32768..32767.
inline std::int16_t to_int16(double v) {
  const double r = std::nearbyint(v);
  return static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r);
}

// The refusals of a rate, each text once: "Error: sampling rate too high: RATE Hz, try
// down-sampling" and "Error: Sampling rate too low: RATE Hz".
void report_rate_too_high(Reporter& reporter, int rate);
void report_rate_too_low(Reporter& reporter, int rate);

// Where the encoder's samples come from: whole sample frames of 16-bit samples in host order,
// channels interleaved.
class SampleReader {
 public:
  virtual ~SampleReader() = default;
  // Reads up to `frames` sample frames into `samples`, zero-padded to `frames` when short.
  // Returns the frames delivered, 0 at the end (`samples` untouched), -1 after a read error.
  virtual int read(int frames, std::int16_t* samples) = 0;
  // Whether read_floats gives the samples before they are rounded: one channel, in the units
  // of 16-bit samples, not limited to full scale.
  virtual bool reads_floats() const { return false; }
  virtual int read_floats(int frames, float* samples) {
    (void)frames;
    (void)samples;
    errno = ENOTSUP;
    return -1;
  }
};

// The encoder's own reader, through fetch_pcm_frame: raw PCM or the data chunk of a WAV file,
// the bytes already read ahead of the stream first.
class PcmReader final : public SampleReader {
 public:
  // `remaining` is the count of WAV data bytes still unread, or negative for raw input, read to
  // its end. It is the owner's count, decreased here: whatever the owner reads ahead of the
  // reader afterwards, it takes off that same count, so the data length bounds every read.
  PcmReader(std::FILE* in, const PcmFormat& format, ReadAhead& ahead, std::int64_t& remaining)
      : in_(in), format_(format), ahead_(ahead), remaining_(remaining) {}
  int read(int frames, std::int16_t* samples) override;

 private:
  std::FILE* in_;
  PcmFormat format_;
  ReadAhead& ahead_;
  std::int64_t& remaining_;
};
