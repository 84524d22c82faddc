// SPDX-License-Identifier: BSD-3-Clause
// The FLAC and MP3 writers: libsndfile loaded for them, writing to the output's stream through a
// virtual I/O, with the tags set before the first sample.
#include "decoder/sndfile_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "decoder/empty_container.h"
#include "platform/library.h"

namespace {

// The functions of libsndfile that the writers use, bound when the library is loaded.
struct Sndfile {
  LoadedLibrary library{"libsndfile.so.1"};
  decltype(&::sf_open_virtual) open_virtual = nullptr;
  decltype(&::sf_set_string) set_string = nullptr;
  decltype(&::sf_command) command = nullptr;
  decltype(&::sf_writef_short) writef_short = nullptr;
  decltype(&::sf_writef_float) writef_float = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_close) close = nullptr;

  Sndfile() {
    library.bind(open_virtual, "sf_open_virtual");
    library.bind(set_string, "sf_set_string");
    library.bind(command, "sf_command");
    library.bind(writef_short, "sf_writef_short");
    library.bind(writef_float, "sf_writef_float");
    library.bind(strerror, "sf_strerror");
    library.bind(close, "sf_close");
  }
};

// libsndfile's view of a stdio stream, which keeps the errno of a failed write.
struct Stream {
  std::FILE* file = nullptr;
  int write_error = 0;
};

sf_count_t stream_length(void* user) {
  std::FILE* f = static_cast<Stream*>(user)->file;
  const off_t at = ftello(f);
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  fseeko(f, at, SEEK_SET);
  return end;
}
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
  std::FILE* f = static_cast<Stream*>(user)->file;
  if (fseeko(f, offset, whence) != 0) return -1;
  return ftello(f);
}
sf_count_t stream_read(void* data, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(
      std::fread(data, 1, static_cast<std::size_t>(count), static_cast<Stream*>(user)->file));
}
sf_count_t stream_write(const void* data, sf_count_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const std::size_t n = std::fwrite(data, 1, static_cast<std::size_t>(count), s->file);
  if (n != static_cast<std::size_t>(count) && s->write_error == 0) {
    s->write_error = errno != 0 ? errno : EIO;
  }
  return static_cast<sf_count_t>(n);
}
sf_count_t stream_tell(void* user) { return ftello(static_cast<Stream*>(user)->file); }

SF_VIRTUAL_IO STREAM_IO = {stream_length, stream_seek, stream_read, stream_write, stream_tell};

// What each container is asked for: settings that keep the decoded 8000 Hz speech as the WAV
// has it, measured over 67 s of the bundled sample's speech (bit rate, and the signal-to-noise
// ratio of the decoded file against the WAV, sample-aligned): FLAC at libsndfile's fastest
// level, 82 kbit/s and lossless (the slower levels save under 2 % and cost a third more CPU);
// MP3 37 kbit/s, 22.7 dB, the most that libsndfile's LAME settings give at 8000 Hz.
struct Encoding {
  int format;
  int command;     // 0, or the libsndfile command that sets the quality
  double setting;  // its value
};

Encoding encoding_of(Container container) {
  switch (container) {
    case Container::flac:
      return {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SFC_SET_COMPRESSION_LEVEL, 0.0};
    default:
      return {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SFC_SET_COMPRESSION_LEVEL, 0.0};
  }
}

class SndfileWriter final : public PcmWriter {
 public:
  SndfileWriter(const AudioPlan& plan, std::FILE* file, Reporter& reporter)
      : PcmWriter(file, reporter), plan_(plan) {
    stream_.file = file;
  }
  ~SndfileWriter() override { end(); }

  bool start(int rate, int channels) override {
    std::string why;
    lib_ = loaded_once<Sndfile>(why);
    if (lib_ == nullptr) {
      reporter_.error("Error: cannot write %s: libsndfile cannot be loaded (%s)\n",
                      quoted_name(plan_.file.path.c_str()).c_str(), why.c_str());
      return false;
    }
    const Encoding e = encoding_of(plan_.container);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = e.format;
    channels_ = channels;
    rate_ = rate;
    handle_ = lib_->open_virtual(&STREAM_IO, SFM_WRITE, &info, &stream_);
    if (handle_ == nullptr) {
      reporter_.error("Error: cannot write %s: %s\n", quoted_name(plan_.file.path.c_str()).c_str(),
                      lib_->strerror(nullptr));
      return false;
    }
    double setting = e.setting;
    if (e.command != 0) lib_->command(handle_, e.command, &setting, sizeof setting);
    if (!plan_.title.empty()) lib_->set_string(handle_, SF_STR_TITLE, plan_.title.c_str());
    if (!plan_.date.empty()) lib_->set_string(handle_, SF_STR_DATE, plan_.date.c_str());
    lib_->set_string(handle_, SF_STR_SOFTWARE, "voxunpack-hl " VOX_VERSION);
    // An MP3's tag is written only when asked for, before the first frame.
    if (plan_.container == Container::mp3)
      lib_->command(handle_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return true;
  }

  void samples(const std::int16_t* samples, int count) override {
    if (handle_ == nullptr || write_error_ != 0) return;
    if (plan_.container == Container::mp3 && channels_ == 2) {
      write_floats(samples, count);
    } else {
      const sf_count_t frames = count / channels_;
      if (lib_->writef_short(handle_, samples, frames) != frames) failed();
    }
    data_bytes_ += 2 * static_cast<std::uint64_t>(count);
  }

  void finish() override {
    if (handle_ == nullptr) return;
    const int closed = lib_->close(handle_);
    handle_ = nullptr;
    if (closed != 0 || stream_.write_error != 0) {
      failed();
    } else if (data_bytes_ == 0) {
      complete_empty();
    }
  }

  void end() override {
    if (handle_ != nullptr) lib_->close(handle_);  // an output abandoned: its bytes count no more
    handle_ = nullptr;
  }

 private:
  void failed() {
    if (write_error_ == 0) write_error_ = stream_.write_error != 0 ? stream_.write_error : EIO;
  }

  // libsndfile's stereo MP3 encoder garbles 16-bit samples (the speech is lost in noise) but
  // takes floats as they are: the same samples, scaled to full scale 1.0.
  void write_floats(const std::int16_t* samples, int count) {
    for (int done = 0; done < count;) {
      const int n = std::min(count - done, static_cast<int>(floats_.size()));
      for (int i = 0; i < n; ++i) floats_[i] = static_cast<float>(samples[done + i]) / 32768.0f;
      const sf_count_t frames = n / channels_;
      if (lib_->writef_float(handle_, floats_.data(), frames) != frames) {
        failed();
        return;
      }
      done += n;
    }
  }

  // A message with no samples leaves a FLAC file that libsndfile cannot read back (none at
  // all): it is made whole here.
  void complete_empty() {
    if (plan_.container != Container::flac) return;
    const EmptyTags tags{plan_.title, plan_.date, "voxunpack-hl " VOX_VERSION};
    const int err = complete_empty_flac(file_, rate_, channels_, tags);
    if (err != 0 && write_error_ == 0) write_error_ = err;
  }

  AudioPlan plan_;
  Stream stream_;
  Sndfile* lib_ = nullptr;
  SNDFILE* handle_ = nullptr;
  int channels_ = 1;
  int rate_ = 0;
  std::array<float, 4096> floats_{};
};

}  // namespace

std::unique_ptr<PcmWriter> make_sndfile_writer(const AudioPlan& plan, std::FILE* file,
                                               Reporter& reporter) {
  return std::make_unique<SndfileWriter>(plan, file, reporter);
}
