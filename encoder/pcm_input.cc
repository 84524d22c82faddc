// SPDX-License-Identifier: BSD-3-Clause
// Reading a WAV header chunk by chunk from a stream that never seeks, and raw or WAV frames in
// any sample layout the encoder takes, converted to 16-bit samples.
#include "encoder/pcm_input.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"
#include "platform/report.h"

namespace {

constexpr int FRAME_BYTES_MAX = 2 * MAX_FRAME_SAMPLES;

bool read_exactly(std::FILE* in, unsigned char* buf, std::size_t n) {
  return read_bytes(buf, n, in) == n;
}

// A field cut short by the end of the input reads as 0, so the checks reject it.
std::uint32_t read_u32(std::FILE* in) {
  unsigned char b[4];
  if (!read_exactly(in, b, 4)) return 0;
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

int read_u16(std::FILE* in) {
  unsigned char b[2];
  if (!read_exactly(in, b, 2)) return 0;
  return b[0] | (b[1] << 8);
}

int read_s16(std::FILE* in) { return static_cast<std::int16_t>(read_u16(in)); }

// Discards `count` bytes (nothing when count <= 0); stops early at the end of the input.
void skip_bytes(std::FILE* in, std::int64_t count) {
  std::array<unsigned char, 4096> sink;
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count, sink.size()));
    const std::size_t got = std::fread(sink.data(), 1, want, in);
    if (got < want) return;
    count -= static_cast<std::int64_t>(got);
  }
}

// Skips chunks until one with `id` begins; its length is the next thing to read.
bool find_chunk(std::FILE* in, const char* id) {
  for (;;) {
    unsigned char got[4];
    if (!read_exactly(in, got, 4)) return false;
    if (std::memcmp(got, id, 4) == 0) return true;
    const std::int64_t length = static_cast<std::int32_t>(read_u32(in));
    if (length > 0) skip_bytes(in, length + (length & 1));
  }
}

bool is_accepted_rate(int rate) {
  switch (rate) {
    case 8000:
    case 16000:
    case 11025:
    case 22050:
    case 32000:
    case 44100:
    case 48000:
      return true;
    default:
      return false;
  }
}

// Says `message` on standard error (or keeps it for the caller, when it asked to say it itself)
// and fails.
int fail(WavRefusal* refusal, const char* message) {
  if (refusal != nullptr) refusal->message = message;
  if (refusal == nullptr || !refusal->quiet) std::fputs(message, stderr);
  return -1;
}

// A name for the WAV encoding of `tag` ("24-bit PCM WAV", "A-law WAV", ...) into `kind`.
void name_wav_kind(int tag, int sub_tag, int channels, int width, char* kind, std::size_t size) {
  const bool extensible = tag == 0xFFFE;
  if (extensible) tag = sub_tag;
  char layout[32] = "";
  if (channels > 2) std::snprintf(layout, sizeof layout, "%d-channel ", channels);
  const char* suffix = extensible ? " (extensible)" : "";
  switch (tag) {
    case 1:
      std::snprintf(kind, size, "%s%d-bit PCM WAV%s", layout, width, suffix);
      break;
    case 3:
      std::snprintf(kind, size, "%s%d-bit float WAV%s", layout, width, suffix);
      break;
    case 6:
      std::snprintf(kind, size, "%sA-law WAV%s", layout, suffix);
      break;
    case 7:
      std::snprintf(kind, size, "%smu-law WAV%s", layout, suffix);
      break;
    case 2:
    case 0x11:
      std::snprintf(kind, size, "%sADPCM WAV%s", layout, suffix);
      break;
    case 0x31:
      std::snprintf(kind, size, "%sGSM 6.10 WAV%s", layout, suffix);
      break;
    default:  // nothing that --tam is known to convert
      kind[0] = '\0';
      break;
  }
}

}  // namespace

int scan_wav_header(std::FILE* in, int& rate, int& channels, int& bits, std::uint32_t& data_size,
                    WavRates rates, WavRefusal* refusal) {
  if (!find_chunk(in, "fmt ")) return fail(refusal, "Corrupted WAVE file: no \"fmt \"\n");

  const std::int64_t fmt_length = static_cast<std::int32_t>(read_u32(in));
  std::int64_t extra = fmt_length - 16;

  // The whole format first, so that a refusal can name what the file holds.
  const int tag = read_u16(in);
  channels = read_s16(in);
  rate = static_cast<int>(read_u32(in));
  const std::uint32_t byte_rate = read_u32(in);
  const int block_align = read_s16(in);
  const int width = read_u16(in);
  int sub_tag = 0;
  if (tag == 0xFFFE && extra >= 24) {
    unsigned char extension[10];
    if (read_exactly(in, extension, sizeof extension)) sub_tag = extension[8] | (extension[9] << 8);
    extra -= 10;
  }
  const bool unknown_encoding = tag != 1;
  const bool whole_format = !std::feof(in);
  if (refusal != nullptr) refusal->whole_format = whole_format;
  if (refusal != nullptr && whole_format &&
      (unknown_encoding || channels > 2 || (width != 16 && width != 8))) {
    name_wav_kind(tag, sub_tag, channels, width, refusal->kind, sizeof refusal->kind);
  }

  if (unknown_encoding) return fail(refusal, "Only PCM encoding is supported\n");
  if (channels > 2 || channels < 1) {
    return fail(refusal, "Only mono and (intensity) stereo supported\n");
  }
  const bool accepted = rates == WavRates::codec ? is_accepted_rate(rate)
                        : rates == WavRates::resampled
                            ? rate >= RESAMPLED_MIN_RATE && rate <= RESAMPLED_MAX_RATE
                            : rate > 0;
  if (!accepted) {
    return fail(refusal,
                "Only 8 kHz (narrowband) and 16 kHz (wideband) supported (plus 11.025 kHz and "
                "22.05 kHz, but your mileage may vary)\n");
  }
  if (width != 16 && width != 8) return fail(refusal, "Only 8/16-bit linear supported\n");
  bits = width;

  // In 64 bits: with --tam the header reader takes any rate, which times 4 overflows an int.
  if (byte_rate != static_cast<std::int64_t>(rate) * channels * bits / 8) {
    return fail(refusal, "Corrupted header: ByteRate mismatch\n");
  }
  if (block_align != channels * bits / 8) {
    return fail(refusal, "Corrupted header: BlockAlign mismatch\n");
  }

  if (extra > 0) skip_bytes(in, extra + (fmt_length & 1));

  if (!find_chunk(in, "data")) return fail(refusal, "Corrupted WAVE file: no \"data\"\n");

  // An unsigned count: producers that cannot seek write 0xFFFFFFFF, and files over 2 GiB are
  // real. Reading still stops at the end of the input.
  data_size = read_u32(in);
  return 1;
}

int fetch_pcm_frame(std::FILE* in, int frame_len, int bits, int channels, bool little_endian,
                    std::int16_t* samples, const PcmProbe* probe, std::int64_t* remaining) {
  const int bytes_per_sample = bits / 8;
  const int sample_frame_bytes = bytes_per_sample * channels;
  const int frame_bytes = sample_frame_bytes * frame_len;

  if (remaining != nullptr && *remaining <= 0) return 0;

  std::array<unsigned char, FRAME_BYTES_MAX> work;
  int have = 0;
  std::int64_t want = frame_bytes;
  if (probe != nullptr) {
    have = std::min(probe->count, frame_bytes);
    std::memcpy(work.data(), probe->bytes, static_cast<std::size_t>(have));
    want -= have;
  }
  if (remaining != nullptr) {
    want = std::min(want, *remaining);
    *remaining -= want;
  }
  if (want > 0) {
    have += static_cast<int>(read_bytes(work.data() + have, static_cast<std::size_t>(want), in));
  }

  const int obtained = have / sample_frame_bytes;
  if (obtained == 0) return 0;

  const int count = obtained * channels;
  const unsigned char* b = work.data();
  if (bits == 8) {
    for (int i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((b[i] - 128) * 256);
  } else if (little_endian) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(samples, b, static_cast<std::size_t>(count) * 2);  // already in the host's order
#else
    for (int i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    }
#endif
  } else {
    for (int i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    }
  }
  std::fill(samples + count, samples + frame_len * channels, std::int16_t{0});
  return obtained;
}

void report_rate_too_high(Reporter& reporter, int rate) {
  reporter.error("Error: sampling rate too high: %d Hz, try down-sampling\n", rate);
}

void report_rate_too_low(Reporter& reporter, int rate) {
  reporter.error("Error: Sampling rate too low: %d Hz\n", rate);
}

int PcmReader::read(int frames, std::int16_t* samples) {
  const PcmProbe probe{ahead_.rest(), ahead_.pending()};
  const PcmProbe* first = probe.count > 0 ? &probe : nullptr;
  std::int64_t* remaining = remaining_ >= 0 ? &remaining_ : nullptr;
  const int got = fetch_pcm_frame(in_, frames, format_.bits, format_.channels,
                                  format_.little_endian, samples, first, remaining);
  // fetch_pcm_frame puts as many read-ahead bytes in front as the frame holds.
  const int frame_bytes = frames * format_.channels * (format_.bits / 8);
  ahead_.next += std::min(probe.count, frame_bytes);
  return std::ferror(in_) ? -1 : got;
}
