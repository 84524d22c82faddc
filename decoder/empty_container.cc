// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/empty_container.h"

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Ogg's CRC-32: polynomial 0x04C11DB7, no reflection, initial value and final XOR 0.
std::uint32_t ogg_crc(const unsigned char* bytes, std::size_t count) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
  }
  return crc;
}

std::uint32_t le32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int complete_empty_flac(std::FILE* file, int rate, int channels, const EmptyTags& tags) {
  if (fseeko(file, 0, SEEK_END) != 0) return errno;
  if (ftello(file) != 0) return 0;  // the library wrote a file of its own
  std::string out = "fLaC";
  // STREAMINFO: block sizes as libsndfile's encoder has them, frame sizes and MD5 unknown, and
  // 0 samples.
  out += '\0';
  put_be(out, 34, 3);
  put_be(out, 1152, 2);
  put_be(out, 1152, 2);
  put_be(out, 0, 3);
  put_be(out, 0, 3);
  const std::uint64_t format = static_cast<std::uint64_t>(rate) << 44 |
                               static_cast<std::uint64_t>(channels - 1) << 41 |
                               static_cast<std::uint64_t>(16 - 1) << 36;
  put_be(out, format, 8);
  out.append(16, '\0');
  // VORBIS_COMMENT, the last block.
  std::string comment;
  put_le32(comment, static_cast<std::uint32_t>(tags.software.size()));
  comment += tags.software;
  const std::string fields[] = {"title=" + tags.title, "date=" + tags.date,
                                "software=" + tags.software};
  std::uint32_t kept = 0;
  std::string list;
  for (const std::string& field : fields) {
    if (field.back() == '=') continue;  // a tag with no text is left out
    put_le32(list, static_cast<std::uint32_t>(field.size()));
    list += field;
    ++kept;
  }
  put_le32(comment, kept);
  comment += list;
  out += static_cast<char>(0x80 | 4);
  put_be(out, comment.size(), 3);
  out += comment;
  if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) return errno != 0 ? errno : EIO;
  return 0;
}

std::string opus_end_page(const unsigned char* bytes, std::size_t count) {
  std::uint32_t serial = 0;
  std::uint32_t pages = 0;
  unsigned preskip = 0;
  bool ended = false;
  for (std::size_t at = 0; at < count;) {
    if (count - at < 27 || std::memcmp(bytes + at, "OggS", 4) != 0) return "";
    const unsigned char* header = bytes + at;
    const std::size_t segments = header[26];
    if (count - at < 27 + segments) return "";
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += header[27 + i];
    const unsigned char* packet = header + 27 + segments;
    if (count - at - 27 - segments < body) return "";
    if (pages == 0) {
      if (body < 12 || std::memcmp(packet, "OpusHead", 8) != 0) return "";
      serial = le32_at(header + 14);
      preskip = packet[10] | packet[11] << 8;
    }
    ended = (header[5] & 0x04) != 0;
    ++pages;
    at += 27 + segments + body;
  }
  if (ended || pages == 0) return "";
  // One packet: a TOC byte alone, an empty 20 ms frame, which a decoder takes as silence. The
  // page's granule position is the pre-skip, so the stream ends before that packet's samples.
  std::string page = "OggS";
  page += '\0';
  page += '\x04';  // the end of the stream
  for (int i = 0; i < 8; ++i) page += static_cast<char>((std::uint64_t{preskip} >> (8 * i)) & 0xFF);
  put_le32(page, serial);
  put_le32(page, pages);
  put_le32(page, 0);  // the CRC, filled in below
  page += '\x01';     // one segment,
  page += '\x01';     // of one byte:
  page += '\x08';     // SILK narrowband, 20 ms, one frame
  const std::uint32_t crc =
      ogg_crc(reinterpret_cast<const unsigned char*>(page.data()), page.size());
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return page;
}
