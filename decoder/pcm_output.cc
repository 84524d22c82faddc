// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/pcm_output.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/report.h"

namespace {

// The largest length a WAV header can hold for readers that take it as signed.
constexpr std::uint64_t MAX_WAV_LENGTH = 0x7FFFFFFF;

void put_le(unsigned char* at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_bytes(PcmOutput& output, const void* bytes, std::size_t n) {
  if (write_bytes(bytes, n, output.file) != n && output.write_error == 0) {
    output.write_error = errno != 0 ? errno : EIO;
  }
}

void write_u32(PcmOutput& output, std::uint32_t value) {
  unsigned char b[4];
  put_le(b, value, 4);
  put_bytes(output, b, 4);
}

bool is_wav_name(const char* name) { return has_suffix(name, ".wav"); }

// A failed seek that left the error indicator set was a failed flush of buffered samples.
bool seek_failed_on_write(PcmOutput& output) {
  if (!std::ferror(output.file)) return false;
  if (output.write_error == 0) output.write_error = errno != 0 ? errno : EIO;
  return true;
}

}  // namespace

bool pcm_output_name_acceptable(const char* out_name, const char* in_name) {
  if (out_name[0] == '\0') {
    report_text("No soundcard support\n");
    return false;
  }
  if (!is_audio_file_name(out_name) && !has_suffix(out_name, ".spx")) return true;
  report(
      "Error: voxunpack-hl writes WAV or raw PCM, not %s; pipe it, for example: voxunpack-hl "
      "--wav %s - | ffmpeg -i - %s\n",
      out_name, in_name, out_name);
  return false;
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
  put_le(&h[28], static_cast<std::uint32_t>(rate * channels * 2), 4);
  put_le(&h[32], static_cast<std::uint32_t>(channels * 2), 2);
  put_le(&h[34], 16, 2);
  std::memcpy(&h[36], "data", 4);
  put_le(&h[40], 0x7FFFFFFF, 4);
  std::fwrite(h.data(), 1, h.size(), file);
}

bool open_pcm_output(Output& target, int rate, int channels, PcmOutput& output,
                     PcmContainer container) {
  const char* name = target.name();
  if (name[0] == '\0') {
    report_text("No soundcard support\n");
    return false;
  }
  std::FILE* file = target.open();
  if (file == nullptr) return false;
  output.target = &target;
  output.file = file;
  output.name = name;
  const bool standard_output = std::strcmp(name, "-") == 0;
  output.is_wav = is_wav_name(name) ||  // "-" is too short to be one
                  (standard_output && container == PcmContainer::wav_on_standard_output);
  output.data_bytes = 0;
  output.write_error = 0;
  output.header_at = 0;
  if (standard_output && output.is_wav) {
    // Standard output may be a file already written to: its header is patched where it is.
    output.header_at = std::ftell(file);
  }
  if (output.is_wav) {
    emit_wav_header(file, rate, channels);
    if (std::ferror(file)) output.write_error = errno != 0 ? errno : EIO;
  }
  return true;
}

void write_pcm_samples(PcmOutput& output, const std::int16_t* samples, int count) {
  const auto n = static_cast<std::size_t>(count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::array<unsigned char, 4000> le;
  for (std::size_t i = 0; i < n; ++i) put_le(&le[2 * i], static_cast<std::uint16_t>(samples[i]), 2);
  put_bytes(output, le.data(), 2 * n);
#else
  put_bytes(output, samples, 2 * n);
#endif
  output.data_bytes += 2 * n;
}

void finish_pcm_output(PcmOutput& output) {
  if (!output.is_wav || output.write_error != 0) return;
  if (output.data_bytes + 36 > MAX_WAV_LENGTH) {
    report_text(
        "Warning: too much audio for a WAV header, its lengths are left at their placeholders\n");
    return;
  }
  const auto data_bytes = static_cast<std::uint32_t>(output.data_bytes);
  if (output.header_at < 0) return;  // a pipe: its reader takes the placeholders as "to the end"
  if (std::fseek(output.file, output.header_at + 4, SEEK_SET) != 0) {
    if (!seek_failed_on_write(output)) {
      report_text("Cannot seek on wave file, size will be incorrect\n");
    }
    return;
  }
  write_u32(output, data_bytes + 36);
  if (std::fseek(output.file, 32, SEEK_CUR) != 0) {
    if (!seek_failed_on_write(output)) report_text("First seek worked, second didn't\n");
    return;
  }
  write_u32(output, data_bytes);
}

bool close_pcm_output(PcmOutput& output) {
  if (output.target == nullptr) return true;
  const int close_error = output.target->close();
  output.file = nullptr;
  const int err = output.write_error != 0 ? output.write_error : close_error;
  if (err == 0) return true;
  report_write_error(output.name, err);
  return false;
}
