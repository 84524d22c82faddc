// SPDX-License-Identifier: BSD-3-Clause
// The table of file kinds, and the lookups by first bytes and by name.
#include "common/file_kinds.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Recognises a file's kind from its content or its name, with this table behind the name lookups.
// sniff_kind tries fixed signatures first and, only when none matches, looks for two linked MPEG,
// ADTS or AC-3 frames; the bytes it reads stay in the caller's ReadAhead. The unknown row must
// stay first, because file_kind falls back to it. Each suffix needs its closing blank, which
// has_one_of searches for. Rows that stop early take the defaults: audio true, output_refused
// false.
const FileKindRow ROWS[] = {
    {FileKind::unknown, nullptr, nullptr, nullptr, false, ""},
    {FileKind::wav, "WAV", nullptr, "a WAV file", true, ".wav "},
    {FileKind::rf64, "RF64", nullptr, "an RF64 file", true, ""},
    {FileKind::bw64, "BW64", nullptr, "a BW64 file", true, ""},
    {FileKind::wave64, "Wave64", nullptr, "a Wave64 file", true, ".w64 ", true, true},
    {FileKind::aiff, "AIFF", nullptr, "an AIFF file", true, ".aif .aiff ", true, true},
    {FileKind::flac, "FLAC", nullptr, "a FLAC file", true, ".flac ", true, true},
    {FileKind::ogg, "Ogg", nullptr, "an Ogg file", true, ".ogg .oga .opus ", true, true},
    {FileKind::mp3, "MP3", nullptr, "an MP3 file", true, ".mp3 ", true, true},
    {FileKind::mpeg, "MPEG", nullptr, "MPEG audio", true, ""},
    {FileKind::mp4, "MP4", "MP4 (M4A, AAC)", "MP4 (M4A, AAC) audio", false, ".m4a ", true, true},
    {FileKind::aac, "AAC", "AAC (ADTS)", "AAC (ADTS) audio", false, ".aac ", true, true},
    {FileKind::caf, "CAF", nullptr, "a CAF file", true, ".caf ", true, true},
    {FileKind::au, "AU", nullptr, "an AU file", true, ".au ", true, true},
    {FileKind::voice_stream, "voice record stream", nullptr, nullptr, false, ".spx "},
    {FileKind::text, nullptr, nullptr, "text", false, ""},
    {FileKind::markup, nullptr, nullptr, "a web page or XML document", false, ""},
    {FileKind::webm, "WebM", nullptr, "WebM audio", false, ".webm "},
    {FileKind::matroska, "Matroska (MKA)", nullptr, "Matroska (MKA) audio", false, ".mka .mkv "},
    {FileKind::asf, "WMA (ASF)", nullptr, "WMA (ASF) audio", false, ".wma .asf "},
    {FileKind::amr, "AMR", nullptr, "AMR audio", false, ".amr "},
    {FileKind::amr_wb, "AMR-WB", nullptr, "AMR-WB audio", false, ".awb "},
    {FileKind::ac3, "AC-3", nullptr, "AC-3 audio", false, ".ac3 "},
    {FileKind::eac3, "E-AC-3", nullptr, "E-AC-3 audio", false, ".eac3 .ec3 "},
    {FileKind::midi, "MIDI", "a MIDI file (notes, not sound)", "a MIDI file (notes, not sound)",
     false, ".mid .midi ", false},
    {FileKind::elf, "ELF", "a program (ELF)", "a program (ELF)", false, "", false},
    {FileKind::png, "PNG", "a PNG image", "a PNG image", false, ".png ", false},
    {FileKind::jpeg, "JPEG", "a JPEG image", "a JPEG image", false, ".jpg .jpeg ", false},
    {FileKind::gif, "GIF", "a GIF image", "a GIF image", false, ".gif ", false},
    {FileKind::pdf, "PDF", "a PDF document", "a PDF document", false, ".pdf ", false},
    {FileKind::gzip, "gzip", "a gzip file", "a gzip file", false, ".gz ", false},
    {FileKind::zip, "zip", "a zip file", "a zip file", false, ".zip ", false},
    {FileKind::xz, "xz", "an xz file", "an xz file", false, ".xz ", false},
    {FileKind::bzip2, "bzip2", "a bzip2 file", "a bzip2 file", false, ".bz2 ", false},
    {FileKind::seven_zip, "7z", "a 7z file", "a 7z file", false, ".7z ", false},
};

// The length is passed in because some signatures contain zero bytes. The count test comes first,
// so a short input fails the match and is not read past its end.
bool at(const unsigned char* bytes, int count, int offset, const char* signature, int length) {
  return count >= offset + length && std::memcmp(bytes + offset, signature, length) == 0;
}

// Whether `name` ends in one of `suffixes` ("" for none).
bool has_one_of(const char* name, const char* suffixes) {
  // Room for a suffix of 15 characters and its terminator; a longer one in the table needs a
  // larger buffer.
  char suffix[16];
  for (const char* p = suffixes; *p != '\0';) {
    const char* blank = std::strchr(p, ' ');
    const auto length = static_cast<std::size_t>(blank - p);
    std::memcpy(suffix, p, length);
    suffix[length] = '\0';
    if (has_suffix(name, suffix)) return true;
    p = blank + 1;
  }
  return false;
}

}  // namespace

// An enumerator without a row gets the unknown row, so the reference is valid for any argument.
const FileKindRow& file_kind(FileKind kind) {
  for (const FileKindRow& row : ROWS) {
    if (row.kind == kind) return row;
  }
  return ROWS[0];
}

FileKind kind_by_signature(const unsigned char* bytes, int count) {
  auto is = [&](int offset, const char* signature, int length) {
    return at(bytes, count, offset, signature, length);
  };
  if (is(0, "RIFF", 4)) return FileKind::wav;
  // An ID3v2 tag: "ID3" and its major version, 2 to 4.
  if (is(0, "ID3", 3) && count >= 4 && bytes[3] >= 2 && bytes[3] <= 4) return FileKind::mp3;
  if (is(0, "OggS", 4)) return FileKind::ogg;
  if (is(0, "fLaC", 4)) return FileKind::flac;
  // An MP4 file begins with a box size, so its type is at offset 4.
  if (is(4, "ftyp", 4)) return FileKind::mp4;
  // FORM also opens other IFF files; the form type after the 4-byte size decides. It ends at byte
  // 12, the furthest this function looks.
  if (is(0, "FORM", 4) && (is(8, "AIFF", 4) || is(8, "AIFC", 4))) return FileKind::aiff;
  if (is(0, "caff", 4)) return FileKind::caf;
  if (is(0, "RF64", 4)) return FileKind::rf64;
  if (is(0, "BW64", 4)) return FileKind::bw64;
  if (is(0, "riff\x2e\x91\xcf\x11", 8)) return FileKind::wave64;
  if (is(0, ".snd", 4)) return FileKind::au;
  if (is(0, "\x1a\x45\xdf\xa3", 4)) return FileKind::matroska;
  if (is(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8)) return FileKind::asf;
  if (is(0, "#!AMR-WB\n", 9)) return FileKind::amr_wb;
  if (is(0, "#!AMR\n", 6)) return FileKind::amr;
  if (is(0, "MThd\0\0\0\x06", 8)) return FileKind::midi;
  // The literal is split because a hex escape takes in every hex digit that follows, and E is one.
  // The xz signature below is split for its 7.
  if (is(0,
         "\x7f"
         "ELF",
         4))
    return FileKind::elf;
  if (is(0, "\x89PNG\r\n\x1a\n", 8)) return FileKind::png;
  if (is(0, "\xff\xd8\xff", 3) && (is(6, "JFIF", 4) || is(6, "Exif", 4))) return FileKind::jpeg;
  if (is(0, "GIF87a", 6) || is(0, "GIF89a", 6)) return FileKind::gif;
  if (is(0, "%PDF-", 5)) return FileKind::pdf;
  // gzip: its magic, the deflate method, and flag bits 5 to 7 clear.
  if (is(0, "\x1f\x8b\x08", 3) && count >= 4 && (bytes[3] & 0xE0) == 0) return FileKind::gzip;
  if (is(0, "PK\x03\x04", 4)) return FileKind::zip;
  if (is(0,
         "\xfd"
         "7zXZ\0",
         6))
    return FileKind::xz;
  // Three letters are weak evidence, so the level digit and the six bytes after it must match too,
  // ten bytes together.
  if (is(0, "BZh", 3) && count >= 10 && bytes[3] >= '1' && bytes[3] <= '9' &&
      is(4, "\x31\x41\x59\x26\x53\x59", 6)) {
    return FileKind::bzip2;
  }
  if (is(0, "7z\xbc\xaf\x27\x1c", 6)) return FileKind::seven_zip;
  return FileKind::unknown;
}

int mpeg_frame_length(const unsigned char* h, int count, FileKind* kind) {
  // Seven bytes cover the ADTS header, the longest one read here; an MPEG audio header needs only
  // four.
  if (count < 7 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (h[1] >> 1) & 3;    // 3: I, 2: II, 1: III, 0: ADTS when the version is 2 or 3
  if (layer == 0) {
    // The mask leaves out the MPEG version bit and the protection bit, so both may have either
    // value. Sampling rate indexes above 12 are refused.
    if ((h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0xF) > 12) return 0;
    *kind = FileKind::aac;
    // The 13-bit length is spread over three bytes and includes the header, hence the minimum of
    // 7. With 0x80, 0x20, 0x60 in h[3] to h[5] it is 256 + 3 = 259.
    const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    return length >= 7 ? length : 0;
  }
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  // Bitrate index 0 is free format, whose length the header does not tell; the other values are
  // reserved or invalid. Refusing them also keeps the lookups below inside their tables and the
  // divisor above zero.
  if (version == 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  // In kbit/s, by bitrate index.
  static const int BITRATES[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
  };
  // In Hz, by the header's version bits; the zero row is the reserved version, refused above.
  static const int RATES[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const int bitrate = BITRATES[table][bitrate_index] * 1000;
  const int rate = RATES[version][rate_index];
  const int padding = (h[2] >> 1) & 1;
  *kind = layer == 1 ? FileKind::mp3 : FileKind::mpeg;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  // These frames hold 576 samples, half of the usual 1152, so the factor is 576 / 8 = 72.
  if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
  // For example, FF FB 90 is MPEG-1 layer III at 128 kbit/s and 44100 Hz without padding: 144 *
  // 128000 / 44100 gives 417 bytes.
  return 144 * bitrate / rate + padding;
}

int ac3_frame_length(const unsigned char* h, int count, FileKind* kind) {
  if (count < 6 || h[0] != 0x0B || h[1] != 0x77) return 0;
  // This field decides how the rest is read: up to 10 is AC-3, 11 to 16 is E-AC-3, and anything
  // above is refused.
  const int bsid = h[5] >> 3;
  if (bsid > 10 && bsid <= 16) {  // E-AC-3: the frame's size in its header, in 16-bit words
    *kind = FileKind::eac3;
    // The field holds the size less one: 0x2FF gives 768 words, or 1536 bytes.
    return ((((h[2] & 7) << 8) | h[3]) + 1) * 2;
  }
  if (bsid > 10) return 0;
  const int fscod = h[4] >> 6;
  const int frmsizecod = h[4] & 0x3F;
  // Rate code 3 is reserved, and a size code of 38 or more would index past the 19 entries of
  // KBPS.
  if (fscod == 3 || frmsizecod >= 38) return 0;
  // Two neighbouring size codes share each bit rate, hence the halved index below.
  static const int KBPS[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
  const int kbps = KBPS[frmsizecod / 2];
  *kind = FileKind::ac3;
  // 1536 samples a frame: 16-bit words = kbps * 96000 / rate (44.1 kHz rounds down, and odd
  // codes add a word).
  if (fscod == 0) return kbps * 2 * 2;
  if (fscod == 2) return kbps * 3 * 2;
  // Size code 8 means 64 kbit/s: 139 words, or 278 bytes. Code 9 has the same rate and one word
  // more, 280 bytes.
  return (kbps * 96000 / 44100 + (frmsizecod & 1)) * 2;
}

// Searches for the bare word near the start and does not parse the header's elements.
bool webm_doctype(const unsigned char* bytes, int count) {
  for (int i = 0; i + 4 <= count && i < 64; ++i) {
    if (std::memcmp(bytes + i, "webm", 4) == 0) return true;
  }
  return false;
}

FileKind kind_by_suffix(const char* name) {
  for (const FileKindRow& row : ROWS) {
    if (has_one_of(name, row.suffixes)) return row.kind;
  }
  return FileKind::unknown;
}

// A name with no known suffix gets the unknown row, whose flag is false.
bool is_audio_file_name(const char* name) { return file_kind(kind_by_suffix(name)).output_refused; }

// Whether the held bytes begin with two frames in a row of one kind, the second where the
// first's header says: what `frame_length` reads of a header of `header_bytes`, and, for MPEG,
// headers that agree in version, layer and rate. Reads as far as the second header; returns
// the kind or unknown.
static FileKind two_frames(std::FILE* in, ReadAhead& ahead,
                           int (*frame_length)(const unsigned char*, int, FileKind*),
                           int header_bytes) {
  FileKind kind = FileKind::unknown;
  const int length = frame_length(ahead.bytes.data(), ahead.count, &kind);
  // A frame whose successor's header would not fit in the buffer cannot be confirmed, so it counts
  // as unknown.
  if (length == 0 || length + header_bytes > ReadAhead::CAPACITY) return FileKind::unknown;
  if (ahead.count < length + header_bytes) ahead.fill(in, length + header_bytes - ahead.count);
  const unsigned char* first = ahead.bytes.data();
  const unsigned char* second = first + length;
  FileKind next = FileKind::unknown;
  // When the input ends early, the remaining count may be small or even negative; frame_length
  // then returns 0 before it reads anything at second.
  if (frame_length(second, ahead.count - length, &next) == 0 || next != kind) {
    return FileKind::unknown;
  }
  const bool mpeg = kind == FileKind::mp3 || kind == FileKind::mpeg || kind == FileKind::aac;
  // The masks leave out the protection bit, the bitrate and the padding, which may change from
  // frame to frame. AC-3 frames need only be of the same kind.
  if (mpeg &&
      ((first[1] & 0xFE) != (second[1] & 0xFE) || (first[2] & 0x0C) != (second[2] & 0x0C))) {
    return FileKind::unknown;
  }
  return kind;
}

FileKind sniff_kind(std::FILE* in, ReadAhead& ahead) {
  // Twelve bytes reach the end of the furthest signature. A shorter input just leaves count lower,
  // which the checks allow for.
  if (ahead.count < 12) ahead.fill(in, 12 - ahead.count);
  FileKind kind = kind_by_signature(ahead.bytes.data(), ahead.count);
  if (kind == FileKind::matroska) {
    // WebM and Matroska share a signature, so more of the header is needed to tell them apart.
    if (ahead.count < 64) ahead.fill(in, 64 - ahead.count);
    if (webm_doctype(ahead.bytes.data(), ahead.count)) kind = FileKind::webm;
  }
  // Sync patterns are short enough to turn up in raw PCM, so frames are tried only after the
  // signatures fail. The last argument is the least count that the frame function accepts.
  if (kind == FileKind::unknown) kind = two_frames(in, ahead, mpeg_frame_length, 7);  // or ADTS
  if (kind == FileKind::unknown) kind = two_frames(in, ahead, ac3_frame_length, 6);
  return kind;
}
