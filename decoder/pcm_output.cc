// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/pcm_output.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace {

// The largest length a WAV header can hold for readers that take it as signed.
constexpr std::uint64_t MAX_WAV_LENGTH = 0x7FFFFFFF;

void put_le(unsigned char* at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void put_bytes(PcmOutput& output, const void* bytes, std::size_t n) {
  if (write_bytes(bytes, n, output.stream.get()) != n && output.write_error == 0) {
    output.write_error = errno != 0 ? errno : EIO;
  }
}

void write_u32(PcmOutput& output, std::uint32_t value) {
  unsigned char b[4];
  put_le(b, value, 4);
  put_bytes(output, b, 4);
}

bool is_wav_name(const char* name) {
  const std::size_t n = std::strlen(name);
  return n >= 4 &&
         (std::strcmp(name + n - 4, ".wav") == 0 || std::strcmp(name + n - 4, ".WAV") == 0);
}

// A failed seek that left the error indicator set was a failed flush of buffered samples.
bool seek_failed_on_write(PcmOutput& output) {
  if (!std::ferror(output.stream.get())) return false;
  if (output.write_error == 0) output.write_error = errno != 0 ? errno : EIO;
  return true;
}

}  // namespace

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

bool open_pcm_output(const char* name, int rate, int channels, PcmOutput& output,
                     PcmContainer container) {
  if (name[0] == '\0') {
    std::fputs("No soundcard support\n", stderr);
    return false;
  }
  // The decoder closes its output in every case, standard output included.
  StreamHandle stream = open_output(name, Ownership::owned, StreamBuffer::large);
  if (!stream) return false;
  start_pcm_output(std::move(stream), name, rate, channels, output, container);
  return true;
}

void start_pcm_output(StreamHandle stream, const char* name, int rate, int channels,
                      PcmOutput& output, PcmContainer container) {
  output.stream = std::move(stream);
  output.name = name;
  const bool standard_output = std::strcmp(name, "-") == 0;
  output.is_wav = is_wav_name(name) ||  // "-" is too short to be one
                  (standard_output && container == PcmContainer::wav_on_standard_output);
  output.data_bytes = 0;
  output.write_error = 0;
  output.header_at = 0;
  if (standard_output && output.is_wav) {
    // Standard output may be a file already written to: its header is patched where it is.
    output.header_at = std::ftell(output.stream.get());
  }
  if (output.is_wav) {
    emit_wav_header(output.stream.get(), rate, channels);
    if (std::ferror(output.stream.get())) output.write_error = errno != 0 ? errno : EIO;
  }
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
    std::fputs(
        "Warning: too much audio for a WAV header, its lengths are left at their "
        "placeholders\n",
        stderr);
    return;
  }
  const auto data_bytes = static_cast<std::uint32_t>(output.data_bytes);
  if (output.header_at < 0) return;  // a pipe: its reader takes the placeholders as "to the end"
  if (std::fseek(output.stream.get(), output.header_at + 4, SEEK_SET) != 0) {
    if (!seek_failed_on_write(output)) {
      std::fputs("Cannot seek on wave file, size will be incorrect\n", stderr);
    }
    return;
  }
  write_u32(output, data_bytes + 36);
  if (std::fseek(output.stream.get(), 32, SEEK_CUR) != 0) {
    if (!seek_failed_on_write(output)) std::fputs("First seek worked, second didn't\n", stderr);
    return;
  }
  write_u32(output, data_bytes);
}

int close_pcm_output(PcmOutput& output) {
  if (!output.stream) return 0;
  const int close_error = output.stream.close();
  const int err = output.write_error != 0 ? output.write_error : close_error;
  return err == 0 ? 0 : report_write_error(output.name, err);
}
