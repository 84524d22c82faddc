// SPDX-License-Identifier: BSD-3-Clause
// libsndfile, loaded when a --tam input needs it, reading from the stream the probe began with
// (its first bytes handed over again) through a virtual I/O of our own.
#include "encoder/sndfile_input.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/library.h"
#include "platform/platform.h"
#include "platform/report.h"

// The functions of libsndfile the reader uses, bound when the library is loaded: a plain encode
// of WAV or raw PCM never maps it (nor the codec libraries it brings).
struct SndfileLibrary {
  LoadedLibrary library{"libsndfile.so.1"};
  decltype(&::sf_open_virtual) open_virtual = nullptr;
  decltype(&::sf_readf_float) readf_float = nullptr;
  decltype(&::sf_error) error = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_close) close = nullptr;

  SndfileLibrary() {
    library.bind(open_virtual, "sf_open_virtual");
    library.bind(readf_float, "sf_readf_float");
    library.bind(error, "sf_error");
    library.bind(strerror, "sf_strerror");
    library.bind(close, "sf_close");
  }
};

void SndfileDeleter::operator()(sf_private_tag* file) const {
  std::string why;
  loaded_once<SndfileLibrary>(why)->close(file);  // loaded: it opened the file
}

namespace {

using Source = SndfileReader::Source;

// The file's own length, whatever the view.
sf_count_t file_length(std::FILE* file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 ? st.st_size : -1;
}

// libsndfile's view: the head, then the file from `base` on.
sf_count_t source_length(void* user) {
  const Source* source = static_cast<Source*>(user);
  const sf_count_t length = file_length(source->file);
  return length < 0 ? -1 : static_cast<sf_count_t>(source->head.size()) + length - source->base;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  Source* source = static_cast<Source*>(user);
  // Never past the end: a chunk length that points there is damage, and libsndfile 1.2.0 can
  // loop for ever on a header whose chunks it lets it seek beyond the file.
  const sf_count_t length = source_length(user);
  const sf_count_t target = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? source->pos + offset
                                                 : length + offset;
  if (target < 0 || (length >= 0 && target > length)) return -1;
  source->pos = target;
  return target;
}

sf_count_t source_read(void* buffer, sf_count_t count, void* user) {
  Source* source = static_cast<Source*>(user);
  auto* out = static_cast<char*>(buffer);
  const auto head = static_cast<sf_count_t>(source->head.size());
  sf_count_t got = 0;
  if (source->pos < head) {
    got = std::min(count, head - source->pos);
    std::memcpy(out, source->head.data() + source->pos, static_cast<std::size_t>(got));
  }
  if (got < count) {
    const off_t at = source->base + (source->pos + got - head);
    if (ftello(source->file) != at && fseeko(source->file, at, SEEK_SET) != 0) return got;
    got += static_cast<sf_count_t>(
        read_bytes(out + got, static_cast<std::size_t>(count - got), source->file));
  }
  // BW64 is RF64 under another name.
  if (source->bw64 && source->pos < 4) {
    static const char RF64[] = "RF64";
    for (sf_count_t i = 0; i < got && source->pos + i < 4; ++i) out[i] = RF64[source->pos + i];
  }
  source->pos += got;
  return got;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<Source*>(user)->pos; }

// A WAV file with many chunks before its data (libsndfile gives up after some thousands of
// them, empty or not): the view becomes a plain WAV of its format and its data, all of its
// chunks walked to find them, up to the file's end. False when it has no format or no data.
bool plain_wav_view(Source& source) {
  std::FILE* file = source.file;
  const sf_count_t length = file_length(file);
  std::array<unsigned char, 12> riff{};
  std::rewind(file);
  if (read_bytes(riff.data(), riff.size(), file) != riff.size() ||
      std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  std::string format;
  for (sf_count_t at = 12; at + 8 <= length;) {
    std::array<unsigned char, 8> chunk{};
    if (fseeko(file, at, SEEK_SET) != 0 || read_bytes(chunk.data(), 8, file) != 8) return false;
    const sf_count_t size =
        chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<sf_count_t>(chunk[7]) << 24;
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && size <= 4096) {
      format.assign(reinterpret_cast<const char*>(chunk.data()), 8);
      format.resize(8 + static_cast<std::size_t>(size + (size & 1)));
      if (read_bytes(&format[8], format.size() - 8, file) != format.size() - 8) return false;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (format.empty()) return false;
      const sf_count_t whole = 4 + static_cast<sf_count_t>(format.size()) + (length - at);
      const auto riff_size = static_cast<std::uint32_t>(std::min<sf_count_t>(whole, 0xFFFFFFFF));
      source.head = "RIFF";
      for (int shift = 0; shift < 32; shift += 8) {
        source.head += static_cast<char>((riff_size >> shift) & 0xFF);
      }
      source.head += "WAVE" + format;
      source.base = at;
      source.pos = 0;
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The length of the ID3v2 tag that `file` begins with (its header, frames and footer), or 0;
// never more than `length`, the file's.
off_t id3_tag_length(std::FILE* file, off_t length) {
  std::array<unsigned char, 10> header{};
  const bool tag = read_bytes(header.data(), header.size(), file) == header.size() &&
                   std::memcmp(header.data(), "ID3", 3) == 0 && header[3] >= 2 && header[3] <= 4 &&
                   ((header[6] | header[7] | header[8] | header[9]) & 0x80) == 0;
  std::rewind(file);
  if (!tag) return 0;
  const off_t size =
      static_cast<off_t>(header[6]) << 21 | header[7] << 14 | header[8] << 7 | header[9];
  const off_t whole = 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
  return whole < length ? whole : 0;
}

[[maybe_unused]] SF_VIRTUAL_IO VIRTUAL_IO = {source_length, source_seek, source_read, source_write,
                                             source_tell};

// A name for what libsndfile found: "24-bit PCM WAV", "FLAC", "Ogg Vorbis", ...
[[maybe_unused]] std::string kind_of(int format) {
  const char* container = "audio";
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      container = "WAV";
      break;
    case SF_FORMAT_AIFF:
      container = "AIFF";
      break;
    case SF_FORMAT_AU:
      container = "AU";
      break;
    case SF_FORMAT_W64:
      container = "Wave64";
      break;
    case SF_FORMAT_RF64:
      container = "RF64";
      break;
    case SF_FORMAT_CAF:
      container = "CAF";
      break;
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
    case SF_FORMAT_MPEG:
      return "MP3";
    default:
      break;
  }
  const char* encoding = "";
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      encoding = "8-bit PCM ";
      break;
    case SF_FORMAT_PCM_16:
      encoding = "16-bit PCM ";
      break;
    case SF_FORMAT_PCM_24:
      encoding = "24-bit PCM ";
      break;
    case SF_FORMAT_PCM_32:
      encoding = "32-bit PCM ";
      break;
    case SF_FORMAT_FLOAT:
      encoding = "32-bit float ";
      break;
    case SF_FORMAT_DOUBLE:
      encoding = "64-bit float ";
      break;
    case SF_FORMAT_ULAW:
      encoding = "mu-law ";
      break;
    case SF_FORMAT_ALAW:
      encoding = "A-law ";
      break;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
      encoding = "ADPCM ";
      break;
    case SF_FORMAT_GSM610:
      encoding = "GSM 6.10 ";
      break;
    default:
      break;
  }
  return std::string(encoding) + container;
}

// Copies `prefix`, then the rest of `in`, into an unnamed temporary file, left at its start.
// Null after reporting a failure.
std::FILE* spool(std::FILE* in, const char* in_name, const std::string& prefix,
                 Reporter& reporter) {
  std::FILE* copy = temporary_stream();
  if (copy == nullptr) {
    reporter.copy_error(in_name, errno);
    return nullptr;
  }
  std::array<unsigned char, 65536> buffer;
  bool written = write_bytes(prefix.data(), prefix.size(), copy) == prefix.size();
  for (std::size_t n; written && (n = read_bytes(buffer.data(), buffer.size(), in)) > 0;) {
    written = write_bytes(buffer.data(), n, copy) == n;
  }
  const int err = errno;
  if (std::ferror(in)) {
    reporter.read_error(in_name, err != 0 ? err : EIO);
  } else if (!written || std::fflush(copy) != 0) {
    reporter.copy_error(in_name, err != 0 ? err : EIO);
  } else {
    std::rewind(copy);
    return copy;
  }
  std::fclose(copy);
  return nullptr;
}

// False when a chunk of a RIFF, RF64 or BW64 file before its data runs past the file's end:
// damage on which libsndfile 1.2.0 can spend minutes (a LIST chunk of 4 GiB in a 2 KiB file).
bool chunks_fit(Source& source) {
  std::FILE* file = source.file;
  const sf_count_t length = file_length(file);
  std::array<unsigned char, 12> head{};
  const bool riff =
      length >= 12 && read_bytes(head.data(), head.size(), file) == head.size() &&
      (std::memcmp(head.data(), "RIFF", 4) == 0 || std::memcmp(head.data(), "RF64", 4) == 0 ||
       std::memcmp(head.data(), "BW64", 4) == 0);
  bool fit = true;
  for (sf_count_t at = 12; riff && fit && at + 8 <= length;) {
    std::array<unsigned char, 8> chunk{};
    if (fseeko(file, at, SEEK_SET) != 0 || read_bytes(chunk.data(), 8, file) != 8) break;
    if (std::memcmp(chunk.data(), "data", 4) == 0) break;  // its length may be a placeholder
    const sf_count_t size =
        chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<sf_count_t>(chunk[7]) << 24;
    fit = at + 8 + size <= length;
    at += 8 + size + (size & 1);
  }
  std::rewind(file);
  return fit;
}

}  // namespace

SndfileReader::~SndfileReader() {
  file_.reset();
  if (spool_ != nullptr) std::fclose(spool_);
}

bool SndfileReader::open(std::FILE* in, const char* in_name, const std::string& prefix,
                         const char* refusal, Reporter& reporter) {
  struct stat st {};
  const bool seekable =
      fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && fseeko(in, 0, SEEK_SET) == 0;
  if (seekable) {
    source_.file = in;
  } else {
    spool_ = spool(in, in_name, prefix, reporter);
    if (spool_ == nullptr) return false;
    source_.file = spool_;
  }
  unsigned char magic[4] = {};
  source_.bw64 = read_bytes(magic, 4, source_.file) == 4 && std::memcmp(magic, "BW64", 4) == 0;
  std::rewind(source_.file);
  // libsndfile reads a tag whole into memory (a cover picture; or 256 MB of it): it gets the
  // audio after the tag, and memory stays the same for any tag.
  source_.base = id3_tag_length(source_.file, file_length(source_.file));

  if (!chunks_fit(source_)) {
    reporter.error("Error: %s is a damaged WAV file: a chunk runs past its end\n",
                   shown_name(in_name, StandardStream::input).c_str());
    return false;
  }
  source_.pos = 0;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing looks for faults in this project's code, not in libsndfile's.
  (void)refusal;
  (void)reporter;
  (void)plain_wav_view;
  return false;
#else
  std::string why;
  SndfileLibrary* lib = loaded_once<SndfileLibrary>(why);
  if (lib == nullptr) {
    reporter.error("Error: cannot read %s: libsndfile cannot be loaded (%s)\n",
                   shown_name(in_name, StandardStream::input).c_str(), why.c_str());
    return false;
  }
  lib_ = lib;
  SF_INFO info{};
  file_.reset(lib->open_virtual(&VIRTUAL_IO, SFM_READ, &info, &source_));
  if (file_ == nullptr && plain_wav_view(source_)) {
    info = SF_INFO{};
    file_.reset(lib->open_virtual(&VIRTUAL_IO, SFM_READ, &info, &source_));
  }
  if (file_ == nullptr && refusal != nullptr) {
    reporter.say(Said::error, refusal);
    return false;
  }
  if (file_ == nullptr) {
    reporter.error("Error: %s is no audio file that voxpack-hl can read (%s)\n",
                   shown_name(in_name, StandardStream::input).c_str(), lib->strerror(nullptr));
    return false;
  }
  rate_ = info.samplerate;
  channels_ = info.channels;
  frames_ = info.frames;
  kind_ = kind_of(info.format);
  return true;
#endif
}

int SndfileReader::read(int frames, std::int16_t* samples) {
  return read_mixed(frames, samples, [](float v) { return to_int16(v); });
}

int SndfileReader::read_floats(int frames, float* samples) {
  return read_mixed(frames, samples, [](float v) { return v; });
}

template <typename Sample, typename Convert>
int SndfileReader::read_mixed(int frames, Sample* samples, Convert convert) {
  if (failed_) return -1;
  const float scale = 32768.0f / static_cast<float>(channels_);
  const int per_call = std::max(1, static_cast<int>(block_.size()) / channels_);
  int done = 0;
  while (done < frames) {
    const sf_count_t want = std::min(per_call, frames - done);
    const sf_count_t got = lib_->readf_float(file_.get(), block_.data(), want);
    if (got <= 0) {
      if (lib_->error(file_.get()) != SF_ERR_NO_ERROR || std::ferror(source_.file)) {
        failed_ = true;
        errno = std::ferror(source_.file) ? EIO : EINVAL;
        return -1;
      }
      break;
    }
    if (channels_ == 1) {
      for (sf_count_t i = 0; i < got; ++i) {
        samples[done + i] = convert(block_[static_cast<std::size_t>(i)] * 32768.0f);
      }
    } else {
      for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < channels_; ++c)
          sum += block_[static_cast<std::size_t>(i * channels_ + c)];
        samples[done + i] = convert(sum * scale);
      }
    }
    done += static_cast<int>(got);
  }
  if (done == 0) return 0;
  std::fill(samples + done, samples + frames, Sample{0});
  return done;
}
