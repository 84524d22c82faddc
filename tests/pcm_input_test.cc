// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/pcm_input.h"

#include <gtest/gtest.h>

#include <array>

#include "unit_support.h"

using namespace std::string_literals;

namespace {

// Feeds small hand-built byte strings to the encoder's WAVE header reader and its PCM frame
// reader. The header tests go through scan, which gathers the result, the reported message, the
// parsed fields and the final stream position into one HeaderOutcome. The frame tests call
// fetch_pcm_frame on a buffer filled with 7, so that samples left alone can be told from samples
// padded with zero. The RIFF size in this preamble is 0 because scan starts the reader behind it.
const Bytes PREAMBLE = "RIFF" + le32(0) + "WAVE";

// The position is kept beside the fields because samples are read from wherever the header reader
// stops. The data size is unsigned 32-bit so that 0xFFFFFFFF comes through unchanged.
struct HeaderOutcome {
  int result = 0;
  std::string message;
  int rate = 0, channels = 0, bits = 0;
  std::uint32_t data_size = 0;
  long position = 0;  // where the stream was left
};

// Runs the header reader over a file that starts with the 12-byte preamble and then `chunks`.
HeaderOutcome scan(const Bytes& chunks) {
  std::FILE* in = stream_of(PREAMBLE + chunks);
  // The reader is entered with the preamble already consumed, so the first thing it meets is a
  // chunk ID.
  std::fseek(in, 12, SEEK_SET);
  HeaderOutcome o;
  // Must exist before the call, since it collects the message that the reader reports.
  ReportCapture report;
  o.result = scan_wav_header(in, o.rate, o.channels, o.bits, o.data_size);
  o.message = report.text();
  o.position = std::ftell(in);
  std::fclose(in);
  return o;
}

// A complete chunk of 24 bytes: 8 of ID and length, 16 of content. With the preamble and a data
// header that makes the usual 12 + 24 + 8 = 44.
Bytes fmt(int tag, int channels, std::uint32_t rate, int bits) {
  return chunk("fmt ", fmt_content(tag, channels, rate, bits));
}

// The exact texts the reader reports, newline included. The tests compare them whole, so a change
// of wording there has to be made here too.
const char* const NO_FMT = "Corrupted WAVE file: no \"fmt \"\n";
const char* const NO_DATA = "Corrupted WAVE file: no \"data\"\n";
const char* const NOT_PCM = "Only PCM encoding is supported\n";
const char* const CHANNELS = "Only mono and (intensity) stereo supported\n";
const char* const RATE =
    "Only 8 kHz (narrowband) and 16 kHz (wideband) supported (plus 11.025 kHz and 22.05 kHz, "
    "but your mileage may vary)\n";
const char* const WIDTH = "Only 8/16-bit linear supported\n";
const char* const BYTE_RATE = "Corrupted header: ByteRate mismatch\n";
const char* const BLOCK_ALIGN = "Corrupted header: BlockAlign mismatch\n";

TEST(WavHeader, AcceptedLayouts) {
  struct Case {
    const char* name;
    Bytes chunks;
    int rate, channels, bits;
    std::uint32_t data_size;
    long position;
  };
  // Promises 1000 bytes though none follow: the reader passes the length on without looking for
  // the samples.
  const Bytes data_hdr = "data" + le32(1000);
  // Positions add up as the preamble of 12, then 8 bytes plus the padded content of each chunk,
  // then 8 for the data header. The 7-byte chunk takes 8 + 7 + 1 = 16, so that case ends at 12 +
  // 16 + 24 + 8 = 60. Lengths of 17 and 18 both take 26. The length 0xFFFFFFF0 is -16 as a signed
  // number; only its 8 header bytes are passed, which gives 52.
  const Case cases[] = {
      {"the decoder's own header", fmt(1, 1, 8000, 16) + data_hdr, 8000, 1, 16, 1000, 44},
      {"chunks before fmt and before data",
       chunk("LIST", Bytes(26, 'l')) + fmt(1, 2, 22050, 16) + chunk("fact", "abcd") + data_hdr,
       22050, 2, 16, 1000, 12 + 34 + 24 + 12 + 8},
      {"odd chunk skipped with its pad byte",
       chunk("odd ", Bytes(7, 'o')) + fmt(1, 1, 8000, 8) + data_hdr, 8000, 1, 8, 1000,
       12 + 16 + 24 + 8},
      {"fmt of 18 bytes", "fmt " + le32(18) + fmt_content(1, 1, 16000, 16) + "xx" + data_hdr, 16000,
       1, 16, 1000, 12 + 26 + 8},
      {"fmt of 17 bytes and its pad byte",
       "fmt " + le32(17) + fmt_content(1, 1, 8000, 16) + "x" + '\0' + data_hdr, 8000, 1, 16, 1000,
       12 + 26 + 8},
      {"11025 Hz", fmt(1, 1, 11025, 16) + data_hdr, 11025, 1, 16, 1000, 44},
      {"44100 Hz", fmt(1, 1, 44100, 16) + data_hdr, 44100, 1, 16, 1000, 44},
      {"48000 Hz", fmt(1, 2, 48000, 16) + data_hdr, 48000, 2, 16, 1000, 44},
      {"ends right after the data ID", fmt(1, 1, 8000, 16) + "data", 8000, 1, 16, 0, 40},
      {"data length cut short reads as empty", fmt(1, 1, 8000, 16) + "data\x10\x00"s, 8000, 1, 16,
       0, 42},
      {"data length of a pipe producer", fmt(1, 1, 8000, 16) + "data" + le32(0xFFFFFFFF), 8000, 1,
       16, 0xFFFFFFFF, 44},
      {"negative chunk length skips nothing",
       "junk" + le32(0xFFFFFFF0) + fmt(1, 1, 8000, 16) + data_hdr, 8000, 1, 16, 1000, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderOutcome o = scan(c.chunks);
    EXPECT_EQ(o.result, 1) << o.message;
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.channels, c.channels);
    EXPECT_EQ(o.bits, c.bits);
    EXPECT_EQ(o.data_size, c.data_size);
    EXPECT_EQ(o.position, c.position);
  }
}

TEST(WavHeader, RejectionsInTheOrderChecked) {
  struct Case {
    const char* name;
    Bytes chunks;
    const char* message;
  };
  Bytes bad_byte_rate = fmt_content(1, 1, 8000, 16);
  // ByteRate is at offset 8 of the content. Mono 16-bit at 8000 Hz needs 16000, so 8000 is wrong.
  bad_byte_rate.replace(8, 4, le32(8000));
  Bytes bad_align = fmt_content(1, 2, 8000, 16);
  // BlockAlign is at offset 12. Stereo 16-bit needs 4, so 2 is wrong, while the byte rate stays
  // right and lets the check be reached.
  bad_align.replace(12, 2, le16(2));
  Bytes width24 = fmt_content(1, 1, 8000, 24);
  // Both the width and the byte rate are wrong here; getting the width message proves which check
  // comes first.
  width24.replace(8, 4, le32(1));
  // Each case passes the checks before the one it names. Fields missing at the end of the file do
  // not count as a missing chunk: with only the format tag present the channel count is refused,
  // and with one byte of the rate the rate is.
  const Case cases[] = {
      {"empty after the preamble", "", NO_FMT},
      {"ends inside the first chunk ID", "fm", NO_FMT},
      {"only other chunks", chunk("LIST", "abcd"), NO_FMT},
      {"huge odd chunk length runs off the end", "junk" + le32(0x7FFFFFFF) + fmt(1, 1, 8000, 16),
       NO_FMT},
      {"extensible format tag", "fmt " + le32(40) + fmt_content(0xFFFE, 1, 8000, 16) + Bytes(24, 0),
       NOT_PCM},
      {"0 channels", fmt(1, 0, 8000, 16), CHANNELS},
      {"3 channels", fmt(1, 3, 8000, 16), CHANNELS},
      {"12000 Hz", fmt(1, 1, 12000, 16), RATE},
      {"24 bits checked before the byte rate", chunk("fmt ", width24), WIDTH},
      {"byte rate mismatch", chunk("fmt ", bad_byte_rate), BYTE_RATE},
      {"block align mismatch", chunk("fmt ", bad_align), BLOCK_ALIGN},
      {"ends after fmt", fmt(1, 1, 8000, 16), NO_DATA},
      {"fmt fields cut short", "fmt " + le32(16) + le16(1), CHANNELS},
      {"fmt cut inside the rate", "fmt " + le32(16) + le16(1) + le16(1) + "\x40", RATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeaderOutcome o = scan(c.chunks);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.message, c.message);
  }
}

TEST(WavHeader, RequiredByteRateAndBlockAlign) {
  Bytes mono8 = fmt_content(1, 1, 8000, 8);
  // Checks the helper's own header first, so that the acceptance below says something about the
  // formula: rate times channels times bytes per sample, here 8000 * 1 * 1.
  EXPECT_EQ(u32_at(mono8, 8), 8000u);
  EXPECT_EQ(scan(chunk("fmt ", mono8) + "data" + le32(0)).result, 1);
  Bytes stereo16 = fmt_content(1, 2, 22050, 16);
  // 22050 * 2 channels * 2 bytes = 88200. The data chunk is empty, which the reader accepts.
  EXPECT_EQ(u32_at(stereo16, 8), 88200u);
  EXPECT_EQ(scan(chunk("fmt ", stereo16) + "data" + le32(0)).result, 1);
}

// Frame reader -------------------------------------------------------------------------------

using Frame = std::array<std::int16_t, MAX_FRAME_SAMPLES>;

// Gives every sample a known value, so that a test can tell which ones the reader wrote.
Frame filled(std::int16_t v) {
  Frame f;
  f.fill(v);
  return f;
}

TEST(FetchFrame, ConvertsEachSampleLayout) {
  struct Case {
    const char* name;
    Bytes input;
    int frame_len, bits, channels;
    bool little_endian;
    std::vector<std::int16_t> expected;
  };
  // 8-bit samples are unsigned around 128 and scaled by 256: 0x80 gives 0, 0xFF gives 127 * 256 =
  // 32512, 0x00 gives -32768. The s suffix keeps zero bytes inside a literal, which would
  // otherwise end at the first one.
  const Case cases[] = {
      {"8-bit offset", "\x80\x00\xFF\x81"s, 4, 8, 1, true, {0, -32768, 32512, 256}},
      {"16-bit little-endian", "\x12\x34\xFF\xFF", 2, 16, 1, true, {0x3412, -1}},
      {"16-bit big-endian", "\x12\x34\x80\x00"s, 2, 16, 1, false, {0x1234, -32768}},
      {"8-bit stereo keeps the interleaving",
       "\x80\xFF\x00\x80"s,
       2,
       8,
       2,
       true,
       {0, 32512, -32768, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* in = stream_of(c.input);
    Frame f = filled(7);
    // The length asked for and the count returned are per channel: the stereo case asks for 2 and
    // gets 4 values.
    EXPECT_EQ(fetch_pcm_frame(in, c.frame_len, c.bits, c.channels, c.little_endian, f.data(),
                              nullptr, nullptr),
              c.frame_len);
    EXPECT_EQ(std::vector<std::int16_t>(f.begin(), f.begin() + c.expected.size()), c.expected);
    EXPECT_EQ(f[c.expected.size()], 7) << "nothing written past the frame";
    std::fclose(in);
  }
}

TEST(FetchFrame, ShortReadDropsPartialSampleFrameAndPadsWithZeros) {
  Bytes input;
  // Values run from 1 to 7 and are never 0, so the padding checked below cannot be mistaken for
  // input.
  for (int i = 0; i < 1003; ++i) input += static_cast<char>(i % 7 + 1);
  std::FILE* in = stream_of(input);
  Frame f = filled(7);
  // A stereo 16-bit sample frame takes 4 bytes, so 1003 bytes hold 250 of them and 3 bytes are
  // dropped. That fills 500 values; 500 to 639 become zeros, and 640 lies past the 320 * 2 asked
  // for.
  EXPECT_EQ(fetch_pcm_frame(in, 320, 16, 2, true, f.data(), nullptr, nullptr), 250);
  EXPECT_EQ(f[499], static_cast<std::int16_t>(input[998] | (input[999] << 8)));
  for (int i = 500; i < 640; ++i) ASSERT_EQ(f[i], 0) << i;
  EXPECT_EQ(f[640], 7);

  // The input has ended: nothing is delivered and the previous frame stays as it was.
  const Frame before = f;
  // Padding with zeros belongs to a short frame only; a call that delivers nothing must not clear
  // the buffer.
  EXPECT_EQ(fetch_pcm_frame(in, 320, 16, 2, true, f.data(), nullptr, nullptr), 0);
  EXPECT_EQ(f, before);
  std::fclose(in);
}

TEST(FetchFrame, LessThanOneSampleFrameDeliversNothing) {
  std::FILE* in = stream_of("\x01\x02\x03");
  Frame f = filled(7);
  // Three bytes are one short of a stereo 16-bit sample frame, so this counts as the end of the
  // input and not as a frame of silence.
  EXPECT_EQ(fetch_pcm_frame(in, 160, 16, 2, true, f.data(), nullptr, nullptr), 0);
  EXPECT_EQ(f, filled(7));
  std::fclose(in);
}

TEST(FetchFrame, RemainingCountStopsAtTheEndOfTheDataChunk) {
  const Bytes data = tone(500);  // 1000 bytes
  std::FILE* in = stream_of(data + "LIST" + le32(4) + "abcd");
  // The caller owns this count and passes the same variable to each call, which is how the reader
  // knows where the chunk ends.
  std::int64_t remaining = 1000;
  Frame f{};
  std::vector<int> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back(fetch_pcm_frame(in, 160, 16, 1, true, f.data(), nullptr, &remaining));
    if (i == 3) {
      // Sample 19 of the fourth frame is sample 499 overall, bytes 998 and 999. The casts matter:
      // a negative char would be sign-extended and spoil the other byte.
      EXPECT_EQ(f[19], static_cast<std::int16_t>(static_cast<unsigned char>(data[998]) |
                                                 (static_cast<unsigned char>(data[999]) << 8)));
      for (int k = 20; k < 160; ++k) ASSERT_EQ(f[k], 0);
    }
  }
  // 500 samples make three full frames of 160, a last one of 20, and then nothing.
  EXPECT_EQ(results, (std::vector<int>{160, 160, 160, 20, 0}));
  EXPECT_EQ(std::ftell(in), 1000) << "no byte after the data chunk is read";
  std::fclose(in);
}

TEST(FetchFrame, ExhaustedRemainingCountReadsNothing) {
  // A negative count must act like 0 and not turn into a huge length. The stream does hold
  // samples, so the position of 0 shows that none were touched.
  for (std::int64_t start : {std::int64_t{0}, std::int64_t{-4}}) {
    std::FILE* in = stream_of(tone(200));
    std::int64_t remaining = start;
    Frame f = filled(7);
    EXPECT_EQ(fetch_pcm_frame(in, 160, 16, 1, true, f.data(), nullptr, &remaining), 0);
    EXPECT_EQ(std::ftell(in), 0);
    EXPECT_EQ(f, filled(7));
    std::fclose(in);
  }
}

TEST(FetchFrame, OddDataSizeDropsTheHalfSample) {
  std::FILE* in = stream_of("\x01\x00\x02\x00\x03"s);
  std::int64_t remaining = 5;
  Frame f = filled(7);
  // Five bytes are two samples and a half. The odd byte is still read, as the position of 5 shows,
  // but it becomes neither a sample nor part of the padding.
  EXPECT_EQ(fetch_pcm_frame(in, 160, 16, 1, true, f.data(), nullptr, &remaining), 2);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[2], 0);
  EXPECT_EQ(std::ftell(in), 5);
  std::fclose(in);
}

TEST(FetchFrame, ProbeBytesComeFirstAndPairLikeTheRest) {
  const Bytes input = "\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08"s;
  std::FILE* in = stream_of(input.substr(12));
  // The 12 bytes already taken from the input give samples 1 to 6, and the stream supplies 7 and
  // 8. The probe points into input, which must outlive the call.
  const PcmProbe probe{reinterpret_cast<const unsigned char*>(input.data()), 12};
  Frame f = filled(7);
  EXPECT_EQ(fetch_pcm_frame(in, 8, 16, 1, false, f.data(), &probe, nullptr), 8);
  // Values of 1 to 8 also prove the pairing: a shift by one byte would give multiples of 256.
  EXPECT_EQ(std::vector<std::int16_t>(f.begin(), f.begin() + 8),
            (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::fclose(in);
}

TEST(FetchFrame, ShortProbeCountsOnlyTheBytesObtained) {
  // An input of 5 bytes: the probe got 5, which make two 16-bit samples and a dropped half.
  const Bytes input = "\x01\x00\x02\x00\x09"s;
  std::FILE* in = stream_of("");
  // The length is what the probe really got, so the reader must not assume a full 12 bytes.
  const PcmProbe probe{reinterpret_cast<const unsigned char*>(input.data()), 5};
  Frame f = filled(7);
  EXPECT_EQ(fetch_pcm_frame(in, 160, 16, 1, true, f.data(), &probe, nullptr), 2);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[2], 0);
  std::fclose(in);

  std::FILE* empty = stream_of("");
  // With length 0 the pointer still leads to real bytes, so a result of 0 shows that the length
  // decides and not the pointer.
  const PcmProbe nothing{reinterpret_cast<const unsigned char*>(input.data()), 0};
  EXPECT_EQ(fetch_pcm_frame(empty, 160, 16, 1, true, f.data(), &nothing, nullptr), 0);
  std::fclose(empty);
}

}  // namespace
