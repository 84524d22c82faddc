// SPDX-License-Identifier: BSD-3-Clause
// The WAV and raw writers, and the file output that picks its container's writer and finishes
// the file in order.
#include "decoder/pcm_output.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "decoder/ogg_output.h"
#include "decoder/sndfile_output.h"
#include "platform/platform.h"

namespace {

// The largest length a WAV header can hold for readers that take it as signed.
constexpr std::uint64_t MAX_WAV_LENGTH = 0x7FFFFFFF;

// Lowest byte first on any host: 16036 (0x3EA4) at width 4 gives A4 3E 00 00.
void put_le(unsigned char* at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The samples alone.
class RawWriter final : public PcmWriter {
 public:
  using PcmWriter::PcmWriter;
  bool start(int, int) override { return true; }
  void finish() override {}
};

// A 44-byte header, then the samples; the header's lengths patched at the end.
class WavWriter final : public PcmWriter {
 public:
  WavWriter(std::FILE* file, bool standard_output, Reporter& reporter)
      : PcmWriter(file, reporter), standard_output_(standard_output) {}

  bool start(int rate, int channels) override {
    // Standard output may be a file already written to: its header is patched where it is.
    if (standard_output_) header_at_ = std::ftell(file_);
    emit_wav_header(file_, rate, channels);
    // emit_wav_header returns nothing, so the stream's error indicator is the only sign that its
    // write failed.
    if (std::ferror(file_)) note_error();
    return true;
  }

  void finish() override {
    if (write_error_ != 0) return;
    // The RIFF length counts the data plus the 36 header bytes after its own field, so 2147483611
    // data bytes are the most that fit. Checked before the narrowing to 32 bits below.
    if (data_bytes_ + 36 > MAX_WAV_LENGTH) {
      reporter_.say(Said::warning,
                    "Warning: too much audio for a WAV header, its lengths are left at their "
                    "placeholders\n");
      return;
    }
    const auto data_bytes = static_cast<std::uint32_t>(data_bytes_);
    if (header_at_ < 0) return;  // a pipe: its reader takes the placeholders as "to the end"
    if (std::fseek(file_, header_at_ + 4, SEEK_SET) != 0) {
      // Seeking flushes buffered samples. If that flush failed, audio was lost: the error is kept
      // for close_pcm_output to report, and the milder warning about the size is skipped.
      if (!seek_failed_on_write()) {
        reporter_.say(Said::warning, "Cannot seek on wave file, size will be incorrect\n");
      }
      return;
    }
    write_u32(data_bytes + 36);
    // Writing the RIFF length at offset 4 leaves the position at 8, and 32 more reaches the data
    // length at 40. One second at 8000 Hz mono stores 16036 and then 16000.
    if (std::fseek(file_, 32, SEEK_CUR) != 0) {
      if (!seek_failed_on_write()) {
        reporter_.say(Said::warning, "First seek worked, second didn't\n");
      }
      return;
    }
    write_u32(data_bytes);
  }

 private:
  void write_u32(std::uint32_t value) {
    unsigned char b[4];
    put_le(b, value, 4);
    put(b, 4);
  }

  // A failed seek that left the error indicator set was a failed flush of buffered samples.
  bool seek_failed_on_write() {
    if (!std::ferror(file_)) return false;
    note_error();
    return true;
  }

  bool standard_output_;
  long header_at_ = 0;  // where the header starts; -1: standard output that cannot seek
};

}  // namespace

std::unique_ptr<PcmWriter> make_pcm_writer(const AudioPlan& plan, std::FILE* file,
                                           Reporter& reporter) {
  switch (plan.container) {
    case Container::wav:
      return std::make_unique<WavWriter>(file, plan.file.standard_output(), reporter);
    case Container::flac:
    case Container::mp3:
      return make_sndfile_writer(plan, file, reporter);
    case Container::opus:
    case Container::vorbis:
      return make_ogg_writer(plan, file, reporter);
    default:
      return std::make_unique<RawWriter>(file, reporter);
  }
}

void emit_wav_header(std::FILE* file, int rate, int channels) {
  std::array<unsigned char, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_le(&h[4], 0x7FFFFFFF, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le(&h[16], 16, 4);
  put_le(&h[20], 1, 2);
  put_le(&h[22], static_cast<std::uint32_t>(channels), 2);
  put_le(&h[24], static_cast<std::uint32_t>(rate), 4);
  // Bytes per second, then bytes per frame of all channels: 8000 Hz stereo gives 32000 and 4.
  put_le(&h[28], static_cast<std::uint32_t>(rate * channels * 2), 4);
  put_le(&h[32], static_cast<std::uint32_t>(channels * 2), 2);
  put_le(&h[34], 16, 2);
  std::memcpy(&h[36], "data", 4);
  put_le(&h[40], 0x7FFFFFFF, 4);
  std::fwrite(h.data(), 1, h.size(), file);
}

bool FilePcmOutput::open(int rate, int channels) {
  std::FILE* file = target_.open();
  if (file == nullptr) return false;
  writer_ = make_pcm_writer(plan_, file, reporter_);
  return writer_->start(rate, channels);
}

bool FilePcmOutput::close(bool whole) {
  if (!writer_) return true;
  if (whole) writer_->finish();
  writer_->end();
  const int close_error = target_.close();
  const int write_error = writer_->write_error();
  const int err = write_error != 0 ? write_error : close_error;
  if (err == 0) return true;
  reporter_.write_error(target_.name(), err);
  return false;
}

bool FilePcmOutput::commit() {
  if (target_.commit()) return true;
  target_.abandon();
  return false;
}
