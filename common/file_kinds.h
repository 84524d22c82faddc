// SPDX-License-Identifier: BSD-3-Clause
// The kinds of file both programs tell apart by content or by name: one table, each kind with
// the names each program's messages give it and the suffixes its files carry. A new kind is a
// new row (and, when its first bytes show it, a signature in kind_by_signature).
#pragma once

enum class FileKind {
  unknown,
  wav,
  rf64,
  bw64,
  wave64,
  aiff,
  flac,
  ogg,
  mp3,   // MPEG audio layer III, or any file that begins with an ID3v2 tag
  mpeg,  // MPEG audio layers I and II
  mp4,
  aac,  // ADTS
  caf,
  au,
  voice_stream,
  text,
  markup,
};

struct FileKindRow {
  FileKind kind;
  const char* name;       // as voxpack-hl names it ("FLAC"); null where it names none
  const char* refused;    // as its refusal by voxpack-hl says it, when that differs from `name`
  const char* described;  // as voxunpack-hl's refusal says it ("a FLAC file"), or null
  bool sndfile_reads;     // libsndfile reads it (voxpack-hl --tam)
  const char* suffixes;   // the suffixes of its files, lower case, each with its dot and a blank
};

// The row of `kind`.
const FileKindRow& file_kind(FileKind kind);

// The kind whose signature the `count` bytes at `bytes` begin with (looked at: the first 12),
// or unknown. RIFF is wav; MPEG audio and ADTS frames, which have no signature, are left to
// mpeg_frame_length.
FileKind kind_by_signature(const unsigned char* bytes, int count);

// The length of the MPEG audio or ADTS frame whose header `header` (`count` bytes held) holds,
// setting `kind` to mp3, mpeg or aac; 0 when it is no such header.
int mpeg_frame_length(const unsigned char* header, int count, FileKind* kind);

// The kind whose suffix `name` ends in, in any case, or unknown.
FileKind kind_by_suffix(const char* name);

// True when `name` ends, in any case, in the suffix of an audio file format that neither
// program writes: .mp3 .ogg .oga .opus .flac .m4a .aac .aif .aiff .au .caf .w64. Each program
// refuses such an output name, and its own input's suffix too (.wav, .spx).
bool is_audio_file_name(const char* name);
