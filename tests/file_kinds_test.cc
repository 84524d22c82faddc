// SPDX-License-Identifier: BSD-3-Clause
// The one table of file kinds: what a file's first bytes show, and what a name's suffix says.
#include "common/file_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the string's own size, so zero bytes inside it count as part of the signature.
FileKind of(const std::string& bytes) {
  return kind_by_signature(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()));
}

TEST(FileKinds, FirstBytesAndTheNamesEachProgramGivesThem) {
  // A string made from a bare literal ends at its first zero byte, so the rows that need the bytes
  // behind a zero give their length, 12.
  const struct {
    std::string bytes;
    FileKind kind;
    const char* name;       // voxpack-hl's
    const char* described;  // voxunpack-hl's, or null where it decodes the file
  } cases[] = {
      {"RIFF\x24\x00\x00\x00WAVE", FileKind::wav, "WAV", "a WAV file"},
      {"ID3\x03\x00", FileKind::mp3, "MP3", "an MP3 file"},
      {"ID3\x01\x00", FileKind::unknown, nullptr, nullptr},  // no ID3v2 tag
      {"OggS\x00\x02", FileKind::ogg, "Ogg", "an Ogg file"},
      {"fLaC", FileKind::flac, "FLAC", "a FLAC file"},
      {std::string("\0\0\0\x20"
                   "ftypM4A ",
                   12),
       FileKind::mp4, "MP4", "MP4 (M4A, AAC) audio"},
      {std::string("FORM\0\0\0\0AIFC", 12), FileKind::aiff, "AIFF", "an AIFF file"},
      {"caff", FileKind::caf, "CAF", "a CAF file"},
      {"RF64", FileKind::rf64, "RF64", "an RF64 file"},
      {"BW64", FileKind::bw64, "BW64", "a BW64 file"},
      {"riff\x2e\x91\xcf\x11", FileKind::wave64, "Wave64", "a Wave64 file"},
      {".snd", FileKind::au, "AU", "an AU file"},
      {"RIF", FileKind::unknown, nullptr, nullptr},
      {"\x26\x01\x02\x03", FileKind::unknown, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const FileKind kind = of(c.bytes);
    EXPECT_EQ(kind, c.kind);
    const FileKindRow& row = file_kind(kind);
    // EXPECT_STREQ takes two null pointers as equal and a null as different from "", so the rows
    // of unknown kind require a row with no name at all.
    EXPECT_STREQ(row.name, c.name);
    EXPECT_STREQ(row.described, c.described);
  }
  EXPECT_STREQ(file_kind(FileKind::mp4).refused, "MP4 (M4A, AAC)");
  EXPECT_FALSE(file_kind(FileKind::mp4).sndfile_reads);
  EXPECT_FALSE(file_kind(FileKind::aac).sndfile_reads);
  EXPECT_TRUE(file_kind(FileKind::flac).sndfile_reads);
}

TEST(FileKinds, MpegAudioAndAdtsFrameHeaders) {
  FileKind kind = FileKind::unknown;
  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding: 417 bytes.
  const unsigned char mp3[] = {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0};
  EXPECT_EQ(mpeg_frame_length(mp3, 7, &kind), 417);
  EXPECT_EQ(kind, FileKind::mp3);
  // Both headers carry 0x90 as their third byte, but the bit rate it selects depends on the layer.
  // The length is 144 * rate / 44100, rounded down: 128,000 bit/s gives 417 and 160,000 gives 522.
  const unsigned char layer2[] = {0xFF, 0xFD, 0x90, 0x00, 0, 0, 0};
  EXPECT_EQ(mpeg_frame_length(layer2, 7, &kind), 522);  // layer II, 160 kbit/s
  EXPECT_EQ(kind, FileKind::mpeg);
  // ADTS, frame length 0x100 in its 13 bits.
  const unsigned char adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x20, 0x00, 0xFC};
  // The length is spread over three bytes: the low 2 bits of 0x80 are 0, 0x20 shifted left by 3
  // gives 256, and the top 3 bits of 0x00 add 0.
  EXPECT_EQ(mpeg_frame_length(adts, 7, &kind), 256);
  EXPECT_EQ(kind, FileKind::aac);
  // A bit-rate index of 0 means free format: the header does not tell the rate, so no length can
  // be worked out and the result is 0.
  const unsigned char free_format[] = {0xFF, 0xFB, 0x00, 0x00, 0, 0, 0};
  EXPECT_EQ(mpeg_frame_length(free_format, 7, &kind), 0);
  EXPECT_EQ(mpeg_frame_length(mp3, 6, &kind), 0) << "a header is 7 bytes";
}

TEST(FileKinds, SuffixesInAnyCase) {
  // `audio` is not the same as a known kind: WAV and voice stream names are known but allowed as
  // outputs. The last rows hold that a suffix needs its dot and must match whole, so "flac" and
  // "a.wave" stay unknown.
  const struct {
    const char* name;
    FileKind kind;
    bool audio;  // refused as an output by both programs
  } cases[] = {
      {"a.wav", FileKind::wav, false},          {"a.WAV", FileKind::wav, false},
      {"a.spx", FileKind::voice_stream, false}, {"a.Mp3", FileKind::mp3, true},
      {"a.opus", FileKind::ogg, true},          {"a.oga", FileKind::ogg, true},
      {"a.aif", FileKind::aiff, true},          {"a.AIFF", FileKind::aiff, true},
      {"a.m4a", FileKind::mp4, true},           {"a.aac", FileKind::aac, true},
      {"a.w64", FileKind::wave64, true},        {"a.raw", FileKind::unknown, false},
      {"flac", FileKind::unknown, false},       {"a.wave", FileKind::unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_by_suffix(c.name), c.kind);
    EXPECT_EQ(is_audio_file_name(c.name), c.audio);
  }
}

}  // namespace
