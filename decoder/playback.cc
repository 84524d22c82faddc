// SPDX-License-Identifier: BSD-3-Clause
// The sound card as an output: ALSA's library bound at run time, its device opened when the run
// opens its output, and every failure said once under the message's name.
#include "decoder/playback.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/library.h"

namespace {

// The functions of ALSA's library that playing uses, bound when it is loaded.
struct Alsa {
  // These pointers are called only after library.ok() has been tested, or with a non-null pcm_,
  // which only a bound open can have set.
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

// Has the variadic C signature that ALSA requires of an error handler.
extern "C" void say_nothing(const char*, int, const char*, int, const char*, ...) {}

// Half a second of sound held by the device: enough for a busy machine, short for Ctrl-C.
constexpr unsigned LATENCY_US = 500000;

class SoundCardOutput final : public PcmOutput {
 public:
  SoundCardOutput(AudioPlan plan, Reporter& reporter)
      : plan_(std::move(plan)), reporter_(reporter) {
    // ALSA's library prints its own lines on standard error; what failed is said once, here.
    if (alsa_.library.ok()) alsa_.set_error_handler(say_nothing);
  }
  ~SoundCardOutput() override { release(); }

  const AudioPlan& plan() const override { return plan_; }
  bool differs_from(std::FILE*) override { return true; }

  bool open(int rate, int channels) override {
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
    if (pcm_ == nullptr || failed_) return;
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(count / channels_);
    while (left > 0) {
      snd_pcm_sframes_t done = alsa_.writei(pcm_, samples, left);
      if (done < 0) done = alsa_.recover(pcm_, static_cast<int>(done), 1);  // an underrun
      if (done < 0) {
        cannot_play(alsa_.strerror(static_cast<int>(done)));
        failed_ = true;
        return;
      }
      samples += done * channels_;
      left -= static_cast<snd_pcm_uframes_t>(done);
    }
    data_bytes_ += 2 * static_cast<std::uint64_t>(count);
  }

  bool failed() const override { return failed_; }
  std::uint64_t data_bytes() const override { return data_bytes_; }

  bool close(bool whole) override {
    if (whole && pcm_ != nullptr && !failed_) alsa_.drain(pcm_);  // what the device still holds
    release();
    return !failed_;  // a failure was said as it happened
  }
  bool commit() override { return true; }
  void abandon() override { release(); }

 private:
  void release() {
    if (pcm_ != nullptr) alsa_.close(pcm_);
    pcm_ = nullptr;
    // The configuration ALSA read to open the device, which it keeps for the process.
    if (alsa_.library.ok()) alsa_.free_config();
  }

  bool cannot_play(const char* why) {
    reporter_.error("Error: cannot play %s: %s\n", quoted_name(plan_.title.c_str()).c_str(), why);
    return false;
  }

  AudioPlan plan_;
  Reporter& reporter_;
  Alsa alsa_;
  snd_pcm_t* pcm_ = nullptr;
  int channels_ = 1;
  std::uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<PcmOutput> make_sound_card_output(const AudioPlan& plan, Reporter& reporter) {
  return std::make_unique<SoundCardOutput>(plan, reporter);
}
