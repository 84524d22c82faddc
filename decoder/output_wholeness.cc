// SPDX-License-Identifier: BSD-3-Clause
// The checks of each container's own lengths, sequence numbers and checksums, reading only what
// they need of the file.
#include "decoder/output_wholeness.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// A window of the file read with pread, moved as the checks walk it: what they look at is read
// once, in large pieces, whatever the file's length.
class FileWindow {
 public:
  static constexpr std::size_t CAPACITY = std::size_t{1} << 17;
  static constexpr std::size_t READ_AHEAD = std::size_t{1} << 14;

  FileWindow(int fd, off_t size) : fd_(fd), size_(size) {}
  off_t size() const { return size_; }

  // The `n` bytes at `at` (n at most CAPACITY), or null when the file holds fewer there or
  // cannot be read.
  const unsigned char* at(off_t at, std::size_t n) {
    if (at < 0 || n > CAPACITY || at > size_ || static_cast<off_t>(n) > size_ - at) return nullptr;
    if (at < start_ || at + static_cast<off_t>(n) > start_ + static_cast<off_t>(held_)) {
      // What is asked for and a little more, as a walk reads on: a WAV header costs 44 bytes.
      const std::size_t want = static_cast<std::size_t>(
          std::min<off_t>(static_cast<off_t>(std::max(n, READ_AHEAD)), size_ - at));
      std::size_t got = 0;
      while (got < want) {
        const ssize_t r = pread(fd_, buffer_.get() + got, want - got, at + static_cast<off_t>(got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      start_ = at;
      held_ = got;
      if (got < n) return nullptr;
    }
    return buffer_.get() + (at - start_);
  }

 private:
  int fd_;
  off_t size_;
  off_t start_ = 0;
  std::size_t held_ = 0;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[CAPACITY]};  // not cleared: read
};

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// A WAV as the decoder writes it: a 44-byte header whose RIFF and data lengths agree with the
// size (zeroed samples there are valid silence).
bool wav_whole(FileWindow& file) {
  const unsigned char* h = file.at(0, 44);
  if (h == nullptr) return false;
  const auto length = static_cast<std::uint64_t>(file.size());
  return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
         std::memcmp(h + 36, "data", 4) == 0 && le32(h + 4) + std::uint64_t{8} == length &&
         le32(h + 40) + std::uint64_t{44} == length;
}

const std::array<std::uint32_t, 256>& ogg_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit)
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

// One logical Ogg stream of the codec whose first packet begins with `magic`: pages in sequence
// from 0, each with a valid CRC, the first flagged as the stream's beginning and only the last
// as its end, which is the end of the file.
bool ogg_whole(FileWindow& file, const char* magic, std::size_t magic_length) {
  std::uint32_t serial = 0;
  std::uint32_t pages = 0;
  for (off_t at = 0; at < file.size(); ++pages) {
    const unsigned char* h = file.at(at, 27);
    if (h == nullptr || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
    const std::size_t segments = h[26];
    h = file.at(at, 27 + segments);
    if (h == nullptr) return false;
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[27 + i];
    const std::size_t length = 27 + segments + body;
    const unsigned char* page = file.at(at, length);
    if (page == nullptr) return false;
    const bool first = pages == 0;
    const bool last = at + static_cast<off_t>(length) == file.size();
    const int flags = page[5];
    if (first) {
      serial = le32(page + 14);
      if (body < magic_length || std::memcmp(page + 27 + segments, magic, magic_length) != 0) {
        return false;  // another codec, or no stream of one
      }
    }
    if (((flags & 0x02) != 0) != first || ((flags & 0x04) != 0) != last ||
        le32(page + 14) != serial || le32(page + 18) != pages) {
      return false;
    }
    const unsigned char zero[4] = {0, 0, 0, 0};
    std::uint32_t crc = ogg_crc(page, 22);
    crc = ogg_crc(zero, 4, crc);
    crc = ogg_crc(page + 26, length - 26, crc);
    if (crc != le32(page + 22)) return false;
    at += static_cast<off_t>(length);
  }
  return pages > 0;
}

std::uint8_t crc8(const unsigned char* p, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

std::uint16_t crc16(const unsigned char* p, std::size_t n) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = i << 8;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) != 0 ? (r << 1) ^ 0x8005 : r << 1;
      t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
  }();
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
  }
  return crc;
}

// The frame header of FLAC at `p` (`n` bytes held): its first sample and its block size, with
// `fixed_block` the stream's block size for a fixed-blocksize stream. False when `p` holds no
// valid header (its CRC-8 included).
bool flac_frame_header(const unsigned char* p, std::size_t n, std::uint32_t fixed_block,
                       std::uint64_t& first, std::uint32_t& block) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  const int block_code = p[2] >> 4;
  const int rate_code = p[2] & 0x0F;
  if (block_code == 0 || rate_code == 15 || (p[3] >> 4) > 10 || (p[3] & 0x01) != 0) return false;
  std::size_t at = 4;
  // The frame or sample number, coded as UTF-8 is: its leading ones tell how many bytes follow
  // (up to 6).
  const unsigned char lead = p[at++];
  int ones = 0;
  while (ones < 7 && (lead & (0x80 >> ones)) != 0) ++ones;
  if (ones == 1 || lead == 0xFF) return false;  // a continuation byte first, or no number
  std::uint64_t number = ones == 0 ? lead : lead & (0x7F >> ones);
  for (int more = ones == 0 ? 0 : ones - 1; more > 0; --more, ++at) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    number = number << 6 | (p[at] & 0x3F);
  }
  if (block_code == 1) {
    block = 192;
  } else if (block_code <= 5) {
    block = 576u << (block_code - 2);
  } else if (block_code == 6) {
    if (at >= n) return false;
    block = p[at++] + 1u;
  } else if (block_code == 7) {
    if (at + 1 >= n) return false;
    block = (static_cast<std::uint32_t>(p[at]) << 8 | p[at + 1]) + 1u;
    at += 2;
  } else {
    block = 256u << (block_code - 8);
  }
  if (rate_code == 12) {
    ++at;
  } else if (rate_code == 13 || rate_code == 14) {
    at += 2;
  }
  if (at >= n || crc8(p, at) != p[at]) return false;
  const bool variable = (p[1] & 0x01) != 0;
  first = variable ? number : number * fixed_block;
  return true;
}

// The metadata whole, and a last frame that ends the file, valid by its CRCs, at the stream
// info's total samples. A stream of no samples ends with its metadata.
bool flac_whole(FileWindow& file) {
  const unsigned char* h = file.at(0, 4);
  if (h == nullptr || std::memcmp(h, "fLaC", 4) != 0) return false;
  off_t at = 4;
  std::uint64_t total = 0;
  std::uint32_t block_size = 0;
  std::uint32_t max_frame = 0;
  for (bool last = false; !last;) {
    const unsigned char* block = file.at(at, 4);
    if (block == nullptr) return false;
    last = (block[0] & 0x80) != 0;
    const int type = block[0] & 0x7F;
    const off_t length = static_cast<off_t>(block[1]) << 16 | block[2] << 8 | block[3];
    if (at == 4) {
      const unsigned char* info = file.at(at + 4, 34);
      if (type != 0 || length != 34 || info == nullptr) return false;
      block_size = static_cast<std::uint32_t>(info[2]) << 8 | info[3];
      max_frame = static_cast<std::uint32_t>(info[7]) << 16 | info[8] << 8 | info[9];
      total = (static_cast<std::uint64_t>(info[13] & 0x0F) << 32) | be32(info + 14);
    }
    at += 4 + length;
    if (at > file.size()) return false;
  }
  if (at == file.size()) return total == 0;
  if (total == 0) return false;  // frames, but no length to hold them against
  // The last frame: the nearest header to the end whose frame CRC-16 holds to the last byte.
  const off_t frames = file.size() - at;
  const off_t look = std::min<off_t>(
      frames, std::min<off_t>(static_cast<off_t>(FileWindow::CAPACITY),
                              max_frame != 0 ? static_cast<off_t>(max_frame) + 16 : frames));
  const off_t from = file.size() - look;
  const unsigned char* tail = file.at(from, static_cast<std::size_t>(look));
  if (tail == nullptr || look < 8) return false;
  const auto n = static_cast<std::size_t>(look);
  const std::uint16_t stored = static_cast<std::uint16_t>(tail[n - 2] << 8 | tail[n - 1]);
  for (std::size_t p = n - 8;; --p) {
    std::uint64_t first = 0;
    std::uint32_t block = 0;
    if (tail[p] == 0xFF && flac_frame_header(tail + p, n - p, block_size, first, block) &&
        crc16(tail + p, n - p - 2) == stored) {
      return first + block == total;
    }
    if (p == 0) return false;
  }
}

// The length of the MPEG audio layer III frame whose header is `h`, or 0 for no such header;
// `side_info` gets the size of its side information.
std::size_t mp3_frame_length(const unsigned char* h, std::size_t& side_info) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (h[1] >> 1) & 3;    // 1: layer III
  const int bitrate = h[2] >> 4;
  const int rate = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
  static const int RATES[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int MPEG1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int MPEG2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  const bool mono = (h[3] >> 6) == 3;
  const int padding = (h[2] >> 1) & 1;
  if (version == 3) {
    side_info = mono ? 17 : 32;
    return static_cast<std::size_t>(144000 * MPEG1[bitrate] / RATES[version][rate] + padding);
  }
  side_info = mono ? 9 : 17;
  return static_cast<std::size_t>(72000 * MPEG2[bitrate] / RATES[version][rate] + padding);
}

// The frames from the first, which holds the Xing/Info counts, to the last, which ends the file
// or the ID3v1 tag after it; a file with no such counts cannot be judged, and is not whole.
bool mp3_whole(FileWindow& file) {
  off_t at = 0;
  const unsigned char* h = file.at(0, 10);
  if (h != nullptr && std::memcmp(h, "ID3", 3) == 0) {  // an ID3v2 tag first
    at = 10 + (static_cast<off_t>(h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 |
               (h[9] & 0x7F));
  }
  off_t end = file.size();
  const unsigned char* tag = file.at(end - 128, 3);
  if (tag != nullptr && std::memcmp(tag, "TAG", 3) == 0) end -= 128;
  const off_t first = at;
  std::size_t side_info = 0;
  h = file.at(at, 4);
  if (h == nullptr) return false;
  const std::size_t first_length = mp3_frame_length(h, side_info);
  const unsigned char* xing = file.at(at + 4 + static_cast<off_t>(side_info), 16);
  if (first_length == 0 || xing == nullptr ||
      (std::memcmp(xing, "Xing", 4) != 0 && std::memcmp(xing, "Info", 4) != 0) ||
      (be32(xing + 4) & 3) != 3) {
    return false;
  }
  const std::uint32_t frames = be32(xing + 8);
  const std::uint32_t bytes = be32(xing + 12);
  std::uint64_t counted = 0;
  while (at < end) {
    h = file.at(at, 4);
    std::size_t unused = 0;
    const std::size_t length = h != nullptr ? mp3_frame_length(h, unused) : 0;
    if (length == 0 || at + static_cast<off_t>(length) > end) return false;
    at += static_cast<off_t>(length);
    ++counted;
  }
  return counted == std::uint64_t{frames} + 1 && at - first == static_cast<off_t>(bytes);
}

}  // namespace

std::uint32_t ogg_crc(const unsigned char* bytes, std::size_t count, std::uint32_t crc) {
  const std::array<std::uint32_t, 256>& table = ogg_table();
  for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

bool is_whole_output(Container container, int fd, off_t size) {
  FileWindow file(fd, size);
  switch (container) {
    case Container::wav:
      return wav_whole(file);
    case Container::flac:
      return flac_whole(file);
    case Container::opus:
      return ogg_whole(file, "OpusHead", 8);
    case Container::vorbis:
      return ogg_whole(file, "\x01vorbis", 7);
    case Container::mp3:
      return mp3_whole(file);
    default:
      return false;
  }
}
