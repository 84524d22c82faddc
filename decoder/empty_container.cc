// SPDX-License-Identifier: BSD-3-Clause
// The bytes of an empty FLAC file: its stream info and a Vorbis comment with the tags.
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
