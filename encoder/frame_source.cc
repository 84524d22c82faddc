// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/frame_source.h"

#include <cerrno>

#include "platform/report.h"

bool FrameSource::open(std::FILE* in, const char* in_name, const PcmFormat& raw_format,
                       WavRates rates) {
  in_ = in;
  input_format_ = raw_format;
  ahead_.fill(in, PROBE_LENGTH);
  if (std::ferror(in)) {
    report_read_error(in_name, errno);
    return false;
  }
  std::int64_t remaining = -1;  // raw input: to its end
  if (!ahead_.starts_with("RIFF", 4)) {
    const char* kind = foreign_audio_kind(ahead_.bytes.data(), ahead_.count);
    if (kind != nullptr) {
      report(
          "Error: %s is %s audio, not WAV or raw PCM; convert it first, for example with sox "
          "(see man voxpack-hl)\n",
          display_name(in_name, StandardStream::input), kind);
      return false;
    }
  } else {
    std::uint32_t data_size = 0;
    PcmFormat& f = input_format_;
    const int scanned = scan_wav_header(in, f.rate, f.channels, f.bits, data_size, rates);
    if (std::ferror(in)) {
      report_read_error(in_name, errno);
      return false;
    }
    if (scanned == -1) return false;
    f.little_endian = true;
    remaining = data_size;
    ahead_.next = ahead_.count;  // the preamble is no audio
  }
  frame_format_ = input_format_;
  reader_.emplace(in, input_format_, ahead_, remaining);
  return true;
}

bool FrameSource::convert_for_tam(bool quiet) {
  const int rate = input_format_.rate == 0 ? TAM_RATE : input_format_.rate;
  if (rate > RESAMPLED_MAX_RATE) {
    report_rate_too_high(rate);
    return false;
  }
  if (rate < RESAMPLED_MIN_RATE) {
    report_rate_too_low(rate);
    return false;
  }
  frame_format_.rate = TAM_RATE;
  frame_format_.channels = 1;
  if (rate == TAM_RATE && input_format_.channels == 1) return true;  // already what plays

  if (!quiet) {
    report("Converting %d Hz %s to %d Hz mono\n", rate,
           input_format_.channels == 2 ? "stereo" : "mono", TAM_RATE);
  }
  PcmFormat converted = input_format_;
  converted.rate = rate;
  converter_.emplace();
  return converter_->start(converted, *reader_);
}

int FrameSource::read_frame(int frame_size, std::int16_t* frame) {
  const int got =
      converter_ ? converter_->read_frame(frame_size, frame) : reader_->read(frame_size, frame);
  if (got < 0) read_error_ = errno != 0 ? errno : EIO;
  return got;
}
