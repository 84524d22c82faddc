// SPDX-License-Identifier: BSD-3-Clause
// The Opus and Vorbis writers: the Xiph libraries loaded for them, the headers and pages made
// from the message's tags, and granule positions kept to the samples written.
#include "decoder/ogg_output.h"

#include <ogg/ogg.h>
#include <opus.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/library.h"

namespace {

// Opus at the message's own rate (8000 Hz: narrowband, no resampling) at this bit rate keeps
// the speech as the WAV has it (about 30 dB against it on the bundled sample), and at this
// complexity costs least: higher ones cost up to 4 times more and measure no better.
constexpr int OPUS_BITRATE = 44000;
constexpr int OPUS_COMPLEXITY = 0;
constexpr int OPUS_FRAME_MS = 20;
// Vorbis's quality 0.6: about 29 kbit/s and 24 dB at 8000 Hz.
constexpr float VORBIS_QUALITY = 0.6f;

// The functions of libopus the writer uses, bound when the library is loaded.
struct Opus {
  LoadedLibrary library{"libopus.so.0"};
  decltype(&::opus_encoder_create) create = nullptr;
  decltype(&::opus_encoder_ctl) ctl = nullptr;
  decltype(&::opus_encode) encode = nullptr;
  decltype(&::opus_encoder_destroy) destroy = nullptr;
  decltype(&::opus_get_version_string) version = nullptr;
  decltype(&::opus_strerror) strerror = nullptr;

  Opus() {
    library.bind(create, "opus_encoder_create");
    library.bind(ctl, "opus_encoder_ctl");
    library.bind(encode, "opus_encode");
    library.bind(destroy, "opus_encoder_destroy");
    library.bind(version, "opus_get_version_string");
    library.bind(strerror, "opus_strerror");
  }
};

// The functions of libogg the writers use.
struct Ogg {
  LoadedLibrary library{"libogg.so.0"};
  decltype(&::ogg_stream_init) stream_init = nullptr;
  decltype(&::ogg_stream_packetin) packetin = nullptr;
  decltype(&::ogg_stream_pageout) pageout = nullptr;
  decltype(&::ogg_stream_flush) flush = nullptr;
  decltype(&::ogg_stream_clear) stream_clear = nullptr;

  Ogg() {
    library.bind(stream_init, "ogg_stream_init");
    library.bind(packetin, "ogg_stream_packetin");
    library.bind(pageout, "ogg_stream_pageout");
    library.bind(flush, "ogg_stream_flush");
    library.bind(stream_clear, "ogg_stream_clear");
  }
};

// The functions of libvorbis and libvorbisenc the Vorbis writer uses.
struct Vorbis {
  LoadedLibrary library{"libvorbisenc.so.2"};  // and libvorbis, which it needs: one handle
  decltype(&::vorbis_info_init) info_init = nullptr;
  decltype(&::vorbis_info_clear) info_clear = nullptr;
  decltype(&::vorbis_comment_init) comment_init = nullptr;
  decltype(&::vorbis_comment_add_tag) comment_add_tag = nullptr;
  decltype(&::vorbis_comment_clear) comment_clear = nullptr;
  decltype(&::vorbis_analysis_init) analysis_init = nullptr;
  decltype(&::vorbis_block_init) block_init = nullptr;
  decltype(&::vorbis_block_clear) block_clear = nullptr;
  decltype(&::vorbis_dsp_clear) dsp_clear = nullptr;
  decltype(&::vorbis_analysis_headerout) headerout = nullptr;
  decltype(&::vorbis_analysis_buffer) buffer = nullptr;
  decltype(&::vorbis_analysis_wrote) wrote = nullptr;
  decltype(&::vorbis_analysis_blockout) blockout = nullptr;
  decltype(&::vorbis_analysis) analysis = nullptr;
  decltype(&::vorbis_bitrate_addblock) addblock = nullptr;
  decltype(&::vorbis_bitrate_flushpacket) flushpacket = nullptr;
  decltype(&::vorbis_encode_init_vbr) init_vbr = nullptr;

  Vorbis() {
    library.bind(info_init, "vorbis_info_init");
    library.bind(info_clear, "vorbis_info_clear");
    library.bind(comment_init, "vorbis_comment_init");
    library.bind(comment_add_tag, "vorbis_comment_add_tag");
    library.bind(comment_clear, "vorbis_comment_clear");
    library.bind(analysis_init, "vorbis_analysis_init");
    library.bind(block_init, "vorbis_block_init");
    library.bind(block_clear, "vorbis_block_clear");
    library.bind(dsp_clear, "vorbis_dsp_clear");
    library.bind(headerout, "vorbis_analysis_headerout");
    library.bind(buffer, "vorbis_analysis_buffer");
    library.bind(wrote, "vorbis_analysis_wrote");
    library.bind(blockout, "vorbis_analysis_blockout");
    library.bind(analysis, "vorbis_analysis");
    library.bind(addblock, "vorbis_bitrate_addblock");
    library.bind(flushpacket, "vorbis_bitrate_flushpacket");
    library.bind(init_vbr, "vorbis_encode_init_vbr");
  }
};

const char* const SOFTWARE = "voxunpack-hl " VOX_VERSION;

void put_le16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void append_le32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Ogg Opus as RFC 7845 lays it out, muxed here with libogg: the identification header and the
// comment header on pages of their own, then 20 ms packets encoded by libopus at the message's
// rate; the last page ends the stream at the message's last sample (its granule position
// trims the padding of the last packet), so a message of no samples is a stream of none.
class OpusWriter final : public PcmWriter {
 public:
  OpusWriter(const AudioPlan& plan, std::FILE* file, Reporter& reporter)
      : PcmWriter(file, reporter), plan_(plan) {}
  ~OpusWriter() override { end(); }

  bool start(int rate, int channels) override {
    std::string why;
    opus_ = loaded_once<Opus>(why);
    ogg_ = opus_ != nullptr ? loaded_once<Ogg>(why) : nullptr;
    if (opus_ == nullptr || ogg_ == nullptr) {
      reporter_.error("Error: cannot write %s: %s cannot be loaded (%s)\n",
                      quoted_name(plan_.file.path.c_str()).c_str(),
                      opus_ == nullptr ? "libopus" : "libogg", why.c_str());
      return false;
    }
    int err = OPUS_OK;
    encoder_ = opus_->create(rate, channels, OPUS_APPLICATION_AUDIO, &err);
    if (encoder_ == nullptr) {
      reporter_.error("Error: cannot write %s: %s\n", quoted_name(plan_.file.path.c_str()).c_str(),
                      opus_->strerror(err));
      return false;
    }
    channels_ = channels;
    granule_step_ = 48000 / rate;
    frame_ = rate * OPUS_FRAME_MS / 1000;
    opus_->ctl(encoder_, OPUS_SET_BITRATE(OPUS_BITRATE * channels));
    opus_->ctl(encoder_, OPUS_SET_COMPLEXITY(OPUS_COMPLEXITY));
    opus_int32 lookahead = 0;
    opus_->ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    lookahead_ = lookahead;
    ogg_->stream_init(&stream_, static_cast<int>(ogg_serial(plan_.title, plan_.date)));
    streaming_ = true;

    std::array<unsigned char, 19> head{};
    std::memcpy(head.data(), "OpusHead", 8);
    head[8] = 1;  // version
    head[9] = static_cast<unsigned char>(channels);
    put_le16(&head[10], static_cast<unsigned>(lookahead_ * granule_step_));  // pre-skip
    for (int i = 0; i < 4; ++i) head[12 + i] = static_cast<unsigned char>((rate >> (8 * i)) & 0xFF);
    // output gain 0 (the R128 header gain), channel mapping family 0
    packet(head.data(), head.size(), 0, true, false);
    flush_pages();
    std::string tags = "OpusTags";
    const std::string vendor = opus_->version();
    append_le32(tags, vendor.size());
    tags += vendor;
    const std::string fields[] = {"TITLE=" + plan_.title, "DATE=" + plan_.date,
                                  std::string("ENCODER=") + SOFTWARE};
    std::size_t kept = 0;
    for (const std::string& field : fields) kept += field.back() != '=' ? 1 : 0;
    append_le32(tags, kept);
    for (const std::string& field : fields) {
      if (field.back() == '=') continue;  // a tag with no text is left out
      append_le32(tags, field.size());
      tags += field;
    }
    packet(reinterpret_cast<const unsigned char*>(tags.data()), tags.size(), 0, false, false);
    flush_pages();
    return write_error_ == 0;
  }

  void samples(const std::int16_t* samples, int count) override {
    if (!streaming_ || write_error_ != 0) return;
    data_bytes_ += 2 * static_cast<std::uint64_t>(count);
    for (int done = 0; done < count;) {
      const int room = frame_ * channels_ - held_;
      const int n = std::min(room, count - done);
      std::memcpy(pcm_.data() + held_, samples + done, static_cast<std::size_t>(n) * 2);
      held_ += n;
      done += n;
      if (held_ == frame_ * channels_) encode_frame(false);
    }
  }

  void finish() override {
    if (!streaming_) return;
    // Frames until every sample has come out of the encoder's look-ahead, the last one padded
    // with silence and flagged as the end.
    const std::int64_t wanted = lookahead_ + static_cast<std::int64_t>(data_bytes_ / 2 / channels_);
    for (;;) {
      const bool last = encoded_ + frame_ >= wanted;
      std::fill(pcm_.begin() + held_, pcm_.begin() + frame_ * channels_, std::int16_t{0});
      held_ = frame_ * channels_;
      encode_frame(last);
      if (last || write_error_ != 0) break;
      held_ = 0;
    }
    flush_pages();
    end();
  }

  void end() override {
    if (encoder_ != nullptr) opus_->destroy(encoder_);
    encoder_ = nullptr;
    if (streaming_) ogg_->stream_clear(&stream_);
    streaming_ = false;
  }

 private:
  void encode_frame(bool last) {
    const opus_int32 n = opus_->encode(encoder_, pcm_.data(), frame_, coded_.data(),
                                       static_cast<opus_int32>(coded_.size()));
    held_ = 0;
    if (n < 0) {
      if (write_error_ == 0) write_error_ = EIO;
      return;
    }
    encoded_ += frame_;
    const std::int64_t samples = static_cast<std::int64_t>(data_bytes_ / 2 / channels_);
    // The stream's position after this packet, in 48 kHz samples from its start (pre-skip
    // included); the last packet's stops at the message's last sample.
    const std::int64_t granule = (last ? lookahead_ + samples : encoded_) * granule_step_;
    packet(coded_.data(), static_cast<std::size_t>(n), granule, false, last);
    ogg_page page{};
    while (ogg_->pageout(&stream_, &page) != 0) put_page(page);
  }

  void packet(const unsigned char* bytes, std::size_t length, std::int64_t granule, bool first,
              bool last) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(bytes);
    p.bytes = static_cast<long>(length);
    p.b_o_s = first ? 1 : 0;
    p.e_o_s = last ? 1 : 0;
    p.granulepos = granule;
    p.packetno = packets_++;
    ogg_->packetin(&stream_, &p);
  }

  void flush_pages() {
    ogg_page page{};
    while (ogg_->flush(&stream_, &page) != 0) put_page(page);
  }

  void put_page(const ogg_page& page) {
    put(page.header, static_cast<std::size_t>(page.header_len));
    put(page.body, static_cast<std::size_t>(page.body_len));
  }

  AudioPlan plan_;
  Opus* opus_ = nullptr;
  Ogg* ogg_ = nullptr;
  OpusEncoder* encoder_ = nullptr;
  bool streaming_ = false;
  ogg_stream_state stream_{};
  int channels_ = 1;
  int frame_ = 160;       // samples of one channel in a packet
  int granule_step_ = 6;  // 48 kHz samples for one of the message's
  std::int64_t lookahead_ = 0;
  std::int64_t encoded_ = 0;  // samples of one channel handed to the encoder
  std::int64_t packets_ = 0;
  int held_ = 0;  // samples (all channels) waiting for a whole frame
  std::array<std::int16_t, 2 * 48000 * OPUS_FRAME_MS / 1000> pcm_{};
  std::array<unsigned char, 4000> coded_{};
};

class VorbisWriter final : public PcmWriter {
 public:
  VorbisWriter(const AudioPlan& plan, std::FILE* file, Reporter& reporter)
      : PcmWriter(file, reporter), plan_(plan) {}
  ~VorbisWriter() override { end(); }

  bool start(int rate, int channels) override {
    std::string why;
    ogg_ = loaded_once<Ogg>(why);
    lib_ = ogg_ != nullptr ? loaded_once<Vorbis>(why) : nullptr;
    if (lib_ == nullptr) {
      reporter_.error("Error: cannot write %s: %s cannot be loaded (%s)\n",
                      quoted_name(plan_.file.path.c_str()).c_str(),
                      ogg_ == nullptr ? "libogg" : "libvorbis", why.c_str());
      return false;
    }
    channels_ = channels;
    lib_->info_init(&info_);
    lib_->comment_init(&comment_);
    open_ = true;
    if (lib_->init_vbr(&info_, channels, rate, VORBIS_QUALITY) != 0) {
      reporter_.error("Error: cannot write %s: Vorbis takes no %d Hz %d-channel audio\n",
                      quoted_name(plan_.file.path.c_str()).c_str(), rate, channels);
      return false;
    }
    if (!plan_.title.empty()) lib_->comment_add_tag(&comment_, "TITLE", plan_.title.c_str());
    if (!plan_.date.empty()) lib_->comment_add_tag(&comment_, "DATE", plan_.date.c_str());
    lib_->comment_add_tag(&comment_, "ENCODER", SOFTWARE);
    lib_->comment_add_tag(&comment_, "SOFTWARE", SOFTWARE);
    lib_->analysis_init(&dsp_, &info_);
    lib_->block_init(&dsp_, &block_);
    ogg_->stream_init(&stream_, static_cast<int>(ogg_serial(plan_.title, plan_.date)));
    analysing_ = true;
    ogg_packet header{};
    ogg_packet comments{};
    ogg_packet books{};
    lib_->headerout(&dsp_, &comment_, &header, &comments, &books);
    ogg_->packetin(&stream_, &header);
    ogg_->packetin(&stream_, &comments);
    ogg_->packetin(&stream_, &books);
    ogg_page page{};
    while (ogg_->flush(&stream_, &page) != 0) put_page(page);  // the audio starts a page
    return write_error_ == 0;
  }

  void samples(const std::int16_t* samples, int count) override {
    if (!analysing_ || write_error_ != 0) return;
    const int frames = count / channels_;
    float** buffers = lib_->buffer(&dsp_, frames);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels_; ++c) {
        buffers[c][i] = static_cast<float>(samples[i * channels_ + c]) / 32768.0f;
      }
    }
    lib_->wrote(&dsp_, frames);
    pages_out();
    data_bytes_ += 2 * static_cast<std::uint64_t>(count);
  }

  void finish() override {
    if (!analysing_) return;
    lib_->wrote(&dsp_, 0);  // the end of the stream
    pages_out();
    ogg_page page{};
    while (ogg_->flush(&stream_, &page) != 0) put_page(page);
    end();
  }

  void end() override {
    if (!open_) return;
    open_ = false;
    if (analysing_) {
      ogg_->stream_clear(&stream_);
      lib_->block_clear(&block_);
      lib_->dsp_clear(&dsp_);
      analysing_ = false;
    }
    lib_->comment_clear(&comment_);
    lib_->info_clear(&info_);
  }

 private:
  void put_page(const ogg_page& page) {
    put(page.header, static_cast<std::size_t>(page.header_len));
    put(page.body, static_cast<std::size_t>(page.body_len));
  }
  // Encodes what the analysis holds and writes the pages that are full.
  void pages_out() {
    ogg_packet packet{};
    ogg_page page{};
    while (lib_->blockout(&dsp_, &block_) == 1) {
      lib_->analysis(&block_, nullptr);
      lib_->addblock(&block_);
      while (lib_->flushpacket(&dsp_, &packet) == 1) {
        ogg_->packetin(&stream_, &packet);
        while (ogg_->pageout(&stream_, &page) != 0) put_page(page);
      }
    }
  }

  AudioPlan plan_;
  Ogg* ogg_ = nullptr;
  Vorbis* lib_ = nullptr;
  bool open_ = false;       // the info and comment are set up
  bool analysing_ = false;  // and the encoder and stream too
  int channels_ = 1;
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
};

}  // namespace

std::unique_ptr<PcmWriter> make_ogg_writer(const AudioPlan& plan, std::FILE* file,
                                           Reporter& reporter) {
  if (plan.container == Container::opus) return std::make_unique<OpusWriter>(plan, file, reporter);
  return std::make_unique<VorbisWriter>(plan, file, reporter);
}

std::uint32_t ogg_serial(const std::string& title, const std::string& date) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  auto mix = [&hash](const std::string& text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    hash = (hash ^ 0xFFu) * 16777619u;  // a separator no text holds
  };
  mix(title);
  mix(date);
  return hash;
}
