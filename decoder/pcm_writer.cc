// SPDX-License-Identifier: BSD-3-Clause
// What every writer does alike: counting the bytes it writes and keeping its first error.
#include "decoder/pcm_writer.h"

#include <array>
#include <cerrno>

#include "platform/platform.h"

void PcmWriter::note_error() {
  if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void PcmWriter::put(const void* bytes, std::size_t n) {
  if (write_bytes(bytes, n, file_) != n) note_error();
}

void PcmWriter::samples(const std::int16_t* samples, int count) {
  const auto n = static_cast<std::size_t>(count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::array<unsigned char, 4000> le;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    le[2 * i] = static_cast<unsigned char>(v);
    le[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  put(le.data(), 2 * n);
#else
  put(samples, 2 * n);
#endif
  data_bytes_ += 2 * n;
}
