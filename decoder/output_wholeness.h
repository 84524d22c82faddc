// SPDX-License-Identifier: BSD-3-Clause
// Whether an output of an earlier run is whole, judged by what its container says of itself,
// never by decoding it: a file cut short at any point, one whose end was zeroed (a power loss
// after the rename), or a file of another container under the name is not.
// - WAV: the header's RIFF and data lengths agree with the file's size, as the decoder writes.
// - Ogg (Opus, Vorbis): one logical stream of the right codec, every page in sequence with a
//   valid CRC, the last one flagged as the stream's end and ending the file.
// - FLAC: the metadata whole, and a last frame whose header CRC-8 and frame CRC-16 are valid
//   and which ends the file at the stream info's total samples.
// - MP3: the Xing/Info frame's frame and byte counts met by the frames present, the last one
//   ending the file or the ID3v1 tag that libsndfile puts after it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "decoder/output_naming.h"

// Whether the regular file open as `fd` (`size` bytes) is a whole output in `container`.
bool is_whole_output(Container container, int fd, off_t size);

// Ogg's CRC-32 of `count` bytes, continuing `crc` (polynomial 0x04C11DB7, not reflected,
// initial value and final XOR 0).
std::uint32_t ogg_crc(const unsigned char* bytes, std::size_t count, std::uint32_t crc = 0);
