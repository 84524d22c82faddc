// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/playback.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/library.h"

namespace {

// The functions of ALSA's library that playing uses, bound when it is loaded.
struct Alsa {
  LoadedLibrary library{"libasound.so.2"};
  decltype(&::snd_pcm_open) open = nullptr;
  decltype(&::snd_pcm_set_params) set_params = nullptr;
  decltype(&::snd_pcm_writei) writei = nullptr;
  decltype(&::snd_pcm_recover) recover = nullptr;
  decltype(&::snd_pcm_drain) drain = nullptr;
  decltype(&::snd_pcm_close) close = nullptr;
  decltype(&::snd_strerror) strerror = nullptr;
  decltype(&::snd_lib_error_set_handler) set_error_handler = nullptr;
  decltype(&::snd_config_update_free_global) free_config = nullptr;

  Alsa() {
    library.bind(free_config, "snd_config_update_free_global");
    library.bind(set_error_handler, "snd_lib_error_set_handler");
    library.bind(open, "snd_pcm_open");
    library.bind(set_params, "snd_pcm_set_params");
    library.bind(writei, "snd_pcm_writei");
    library.bind(recover, "snd_pcm_recover");
    library.bind(drain, "snd_pcm_drain");
    library.bind(close, "snd_pcm_close");
    library.bind(strerror, "snd_strerror");
  }
};

extern "C" void say_nothing(const char*, int, const char*, int, const char*, ...) {}

// Half a second of sound held by the device: enough for a busy machine, short for Ctrl-C.
constexpr unsigned LATENCY_US = 500000;

class PlaybackWriter final : public PcmWriter {
 public:
  PlaybackWriter(const OutputPlan& plan, Reporter& reporter)
      : PcmWriter(nullptr, reporter), name_(plan.title) {
    // ALSA's library prints its own lines on standard error; what failed is said once, here.
    if (alsa_.library.ok()) alsa_.set_error_handler(say_nothing);
  }
  ~PlaybackWriter() override { end(); }

  bool start(int rate, int channels) override {
    channels_ = channels;
    if (!alsa_.library.ok()) return cannot_play(alsa_.library.error().c_str());
    int err = alsa_.open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
      // The message is there; the device is not: say which device, and ALSA's reason.
      const std::string why =
          std::string("no sound card (ALSA device \"default\": ") + alsa_.strerror(err) + ")";
      return cannot_play(why.c_str());
    }
    err = alsa_.set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                           LATENCY_US);
    if (err < 0) return cannot_play(alsa_.strerror(err));
    return true;
  }

  void samples(const std::int16_t* samples, int count) override {
    if (pcm_ == nullptr || write_error_ != 0) return;
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(count / channels_);
    while (left > 0) {
      snd_pcm_sframes_t done = alsa_.writei(pcm_, samples, left);
      if (done < 0) done = alsa_.recover(pcm_, static_cast<int>(done), 1);  // an underrun
      if (done < 0) {
        cannot_play(alsa_.strerror(static_cast<int>(done)));
        write_error_ = EIO;
        return;
      }
      samples += done * channels_;
      left -= static_cast<snd_pcm_uframes_t>(done);
    }
    data_bytes_ += 2 * static_cast<std::uint64_t>(count);
  }

  void finish() override {
    if (pcm_ != nullptr && write_error_ == 0) alsa_.drain(pcm_);  // what the device still holds
  }

  void end() override {
    if (pcm_ != nullptr) alsa_.close(pcm_);
    pcm_ = nullptr;
    // The configuration ALSA read to open the device, which it keeps for the process.
    if (alsa_.library.ok()) alsa_.free_config();
  }

  bool failure_said() const override { return true; }

 private:
  bool cannot_play(const char* why) {
    reporter_.error("Error: cannot play %s: %s\n", quoted_name(name_.c_str()).c_str(), why);
    return false;
  }

  Alsa alsa_;
  std::string name_;
  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 1;
};

ssize_t discard(void*, const char*, size_t n) { return static_cast<ssize_t>(n); }

}  // namespace

std::unique_ptr<PcmWriter> make_playback_writer(const OutputPlan& plan, Reporter& reporter) {
  return std::make_unique<PlaybackWriter>(plan, reporter);
}

PlaybackOutput::PlaybackOutput(OutputPlan plan) : plan_(std::move(plan)) {}

PlaybackOutput::~PlaybackOutput() { close(); }

std::FILE* PlaybackOutput::open() {
  sink_ = fopencookie(nullptr, "w", {nullptr, discard, nullptr, nullptr});
  return sink_;
}

int PlaybackOutput::close() {
  if (sink_ != nullptr) std::fclose(sink_);
  sink_ = nullptr;
  return 0;
}
