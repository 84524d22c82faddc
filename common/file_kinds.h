// SPDX-License-Identifier: BSD-3-Clause
// The kinds of file both programs tell apart by content or by name: one table, each kind with
// the names each program's messages give it and the suffixes its files carry. A new kind is a
// new row (and, when its first bytes show it, a signature in kind_by_signature).
#pragma once

#include <cstdio>

struct ReadAhead;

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
  // Kinds neither program reads, which the encoder refuses by content rather than take them for
  // raw PCM: audio that ffmpeg decodes, and files that are no audio at all.
  webm,
  matroska,
  asf,
  amr,
  amr_wb,
  ac3,
  eac3,
  midi,
  elf,
  png,
  jpeg,
  gif,
  pdf,
  gzip,
  zip,
  xz,
  bzip2,
  seven_zip,
};

struct FileKindRow {
  FileKind kind;
  const char* name;       // as voxpack-hl names it ("FLAC"); null where it names none
  const char* refused;    // as its refusal by voxpack-hl says it, when that differs from `name`
  const char* described;  // as voxunpack-hl's refusal says it ("a FLAC file"), or null
  bool sndfile_reads;     // libsndfile reads it (voxpack-hl --tam)
  const char* suffixes;   // the suffixes of its files, lower case, each with its dot and a blank
  bool audio = true;      // false: no audio at all; `refused` then names it ("a PNG image")
  bool output_refused = false;  // both programs refuse an output of this name (is_audio_file_name)
};

// The row of `kind`.
const FileKindRow& file_kind(FileKind kind);

// The kind whose signature the `count` bytes at `bytes` begin with (looked at: the first 12),
// or unknown. Only strong evidence counts, since raw PCM can hold any bytes: a signature of four
// bytes or more, or a shorter one that a second check confirms (JPEG's JFIF or Exif marker,
// gzip's method and flags). RIFF is wav; MPEG audio, ADTS and AC-3 frames, which have no
// signature, are left to mpeg_frame_length and ac3_frame_length; Matroska is matroska until
// webm_doctype says more.
FileKind kind_by_signature(const unsigned char* bytes, int count);

// The length of the AC-3 or E-AC-3 frame whose header `header` (`count` bytes held) holds,
// setting `kind`; 0 when it is no such header.
int ac3_frame_length(const unsigned char* header, int count, FileKind* kind);

// Whether a Matroska file's first `count` bytes declare the WebM document type.
bool webm_doctype(const unsigned char* bytes, int count);

// The length of the MPEG audio or ADTS frame whose header `header` (`count` bytes held) holds,
// setting `kind` to mp3, mpeg or aac; 0 when it is no such header.
int mpeg_frame_length(const unsigned char* header, int count, FileKind* kind);

// The kind of the input `in` by what it begins with, on the strong evidence kind_by_signature,
// webm_doctype and two frames in a row (MPEG audio, ADTS, AC-3) give; reads into `ahead` (from
// its start, which may hold bytes already) as far as that takes, and leaves them there.
FileKind sniff_kind(std::FILE* in, ReadAhead& ahead);
// The kind whose suffix `name` ends in, in any case, or unknown.
FileKind kind_by_suffix(const char* name);

// True when `name` ends, in any case, in the suffix of an audio file format that neither
// program writes: .mp3 .ogg .oga .opus .flac .m4a .aac .aif .aiff .au .caf .w64. Each program
// refuses such an output name, and its own input's suffix too (.wav, .spx).
bool is_audio_file_name(const char* name);
