// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl --tam from any audio file: every kind that libsndfile reads, from a file and from
// a pipe, converted as well as the encoder's own reader converts a 16-bit WAV; without --tam
// each kind refused by its content; and the inputs and output names that are no announcement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "program_support.h"

namespace {

const std::string ANNOUNCE = "Encoding 8000 Hz audio using narrowband mode (mono)\n";

bool have(const char* program) { return access(program, X_OK) == 0; }

// Runs a converting tool; expects success.
void make(const std::string& program, const std::vector<std::string>& args) {
  const RunResult r = run(program, args);
  ASSERT_EQ(r.status, 0) << program << " " << joined(args) << ": " << r.err;
}

// The ratio in dB of `reference` to the difference of `test` from it, at the delay of `test`
// (0 to 400 samples) where they agree best.
double snr_db(const Bytes& reference, const Bytes& test) {
  const std::vector<int> ref = samples_of(reference);
  const std::vector<int> got = samples_of(test);
  double best = -1e9;
  for (std::size_t delay = 0; delay <= 400 && delay < got.size(); ++delay) {
    const std::size_t n = std::min(ref.size(), got.size() - delay);
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = got[i + delay] - ref[i];
      signal += static_cast<double>(ref[i]) * ref[i];
      noise += d * d;
    }
    if (noise > 0) best = std::max(best, 10 * std::log10(signal / noise));
  }
  return best;
}

// A WAV whose data length says "RF64": the header of the RF64 and BW64 formats, `magic` first.
Bytes rf64_file(const std::string& magic, int rate, const Bytes& pcm) {
  const Bytes ds64 =
      chunk("ds64", le32(static_cast<std::uint32_t>(pcm.size() + 72)) + le32(0) +
                        le32(static_cast<std::uint32_t>(pcm.size())) + le32(0) +
                        le32(static_cast<std::uint32_t>(pcm.size() / 2)) + le32(0) + le32(0));
  return magic + le32(0xFFFFFFFF) + "WAVE" + ds64 + chunk("fmt ", fmt_content(1, 1, rate, 16)) +
         "data" + le32(0xFFFFFFFF) + pcm;
}

// 16-bit PCM in the extensible layout, which the encoder's own reader does not take.
Bytes extensible_wav(int rate, const Bytes& pcm) {
  const Bytes guid("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  const Bytes fmt =
      fmt_content(0xFFFE, 1, rate, 16) + le16(22) + le16(16) + le32(4) + le16(1) + guid;
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + pcm.size())) + "WAVE" +
         chunk("fmt ", fmt) + chunk("data", pcm);
}

struct Kind {
  std::string file;   // in the test's folder
  std::string named;  // what the conversion line calls it
  bool lossy;         // compressed with loss before --tam sees it
};

TEST(AudioFiles, TamReadsEveryKindFromAFileAndAPipeAsWellAsAPlainWav) {
  for (const char* tool : {"/usr/bin/sox", "/usr/bin/lame", "/usr/bin/opusenc"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const int rate = 22050;
  const Bytes pcm = tones(rate, 2.0);
  const std::string plain = dir.path("plain.wav");
  write_file(plain, wav_file(1, rate, 16, pcm));
  const std::string sox = "/usr/bin/sox";
  make(sox, {plain, "-b", "24", dir.path("s24.wav")});
  make(sox, {plain, "-e", "floating-point", "-b", "32", dir.path("f32.wav")});
  make(sox, {plain, "-e", "floating-point", "-b", "64", dir.path("f64.wav")});
  make(sox, {plain, "-e", "mu-law", dir.path("ulaw.wav")});
  make(sox, {plain, "-e", "a-law", dir.path("alaw.wav")});
  make(sox, {plain, "-c", "6", dir.path("six.wav")});
  make(sox, {plain, dir.path("s.flac")});
  make(sox, {plain, dir.path("s.ogg")});
  make(sox, {plain, dir.path("s.aiff")});
  make(sox, {plain, dir.path("s.caf")});
  make(sox, {plain, dir.path("s.w64")});
  make(sox, {plain, dir.path("s.au")});
  make("/usr/bin/opusenc", {"--quiet", plain, dir.path("s.opus")});
  make("/usr/bin/lame", {"--quiet", "-b", "128", plain, dir.path("untagged.mp3")});
  make("/usr/bin/lame",
       {"--quiet", "-b", "128", "--add-id3v2", "--tt", "greeting", plain, dir.path("tagged.mp3")});
  write_file(dir.path("ext.wav"), extensible_wav(rate, pcm));
  write_file(dir.path("s.rf64"), rf64_file("RF64", rate, pcm));
  write_file(dir.path("s.bw64"), rf64_file("BW64", rate, pcm));

  // What --tam makes of the plain WAV, measured against sox's own 8000 Hz version.
  make(sox, {plain, "-r", "8000", "-t", "raw", dir.path("reference.raw")});
  const Bytes reference = read_file(dir.path("reference.raw"));
  const double plain_snr = snr_db(reference, decoded(encode_file(plain, {"--tam", "--quiet"})));
  EXPECT_GT(plain_snr, 5.0);

  const Kind kinds[] = {
      {"s24.wav", "mono 24-bit PCM WAV", false},   {"f32.wav", "mono 32-bit float WAV", false},
      {"f64.wav", "mono 64-bit float WAV", false}, {"ulaw.wav", "mono mu-law WAV", false},
      {"alaw.wav", "mono A-law WAV", false},       {"six.wav", "6-channel 16-bit PCM WAV", false},
      {"ext.wav", "mono 16-bit PCM WAV", false},   {"s.flac", "mono FLAC", false},
      {"s.ogg", "mono Ogg Vorbis", true},          {"s.opus", "mono Ogg Opus", true},
      {"untagged.mp3", "mono MP3", true},          {"tagged.mp3", "mono MP3", true},
      {"s.aiff", "mono 16-bit PCM AIFF", false},   {"s.caf", "mono 16-bit PCM CAF", false},
      {"s.w64", "mono 16-bit PCM Wave64", false},  {"s.au", "mono 16-bit PCM AU", false},
      {"s.rf64", "mono 16-bit PCM RF64", false},   {"s.bw64", "mono 16-bit PCM RF64", false},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    const std::string in = dir.path(k.file);
    const RunResult r = run(voxpack(), {"--tam", in, dir.path("out.spx")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string in_rate = k.file == "s.opus" ? "24000" : std::to_string(rate);
    EXPECT_EQ(without_speech_level(r.err),
              "Converting " + in_rate + " Hz " + k.named + " to 8000 Hz mono\n" + ANNOUNCE);
    const Bytes stream = read_file(dir.path("out.spx"));
    const std::vector<int> lengths = record_lengths(stream);
    EXPECT_EQ(lengths, std::vector<int>(lengths.size(), 38));

    // A real pipe, which cannot seek: the bytes looked at are handed on with the rest.
    const RunResult p =
        run("/bin/sh", {"-c", "cat \"$1\" | \"$0\" --tam --quiet - -", voxpack(), in});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(p.out == stream) << "a pipe gives the file's stream";

    const double snr = snr_db(reference, decoded(stream));
    EXPECT_GE(snr, plain_snr - (k.lossy ? 1.5 : 0.5)) << "as good as the plain WAV's";
  }
}

TEST(AudioFiles, WithoutTamEachKindIsRefusedByItsContent) {
  TempDir dir;
  const Bytes pcm = tones(8000, 0.5);
  // Two MPEG-1 layer III frame headers, 128 kbit/s at 44100 Hz: frames of 417 bytes.
  const Bytes mp3_frame = Bytes("\xFF\xFB\x90\x00", 4) + Bytes(413, '\x11');
  // Two ADTS (AAC) frame headers of 100 bytes each.
  const Bytes adts = Bytes("\xFF\xF1\x50\x80\x0C\x9F\xFC", 7) + Bytes(93, '\x22');
  struct Case {
    std::string name;
    Bytes content;
    std::string err;  // "{in}" stands for the input's path
  };
  const std::string not_pcm = "Only PCM encoding is supported\n";
  const Case cases[] = {
      {"ext.wav", extensible_wav(8000, pcm),
       not_pcm + "Note: {in} is 16-bit PCM WAV (extensible); --tam converts it\n"},
      {"s24.wav", wav_file(1, 8000, 24, Bytes(300, '\0')),
       "Only 8/16-bit linear supported\nNote: {in} is 24-bit PCM WAV; --tam converts it\n"},
      {"mp3", mp3_frame + mp3_frame,
       "Error: {in} is MP3 audio, not WAV or raw PCM; --tam converts it (see man voxpack-hl)\n"},
      {"bw64", rf64_file("BW64", 8000, pcm),
       "Error: {in} is BW64 audio, not WAV or raw PCM; --tam converts it (see man voxpack-hl)\n"},
      {"au", ".snd" + Bytes(100, '\0'),
       "Error: {in} is AU audio, not WAV or raw PCM; --tam converts it (see man voxpack-hl)\n"},
      {"aac", adts + adts,
       "Error: {in} is AAC (ADTS) audio, which voxpack-hl cannot read; decode it to WAV on a pipe "
       "first: ffmpeg -loglevel error -i {in} -f wav - | voxpack-hl --tam - {out}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.path(c.name);
    write_file(in, c.content);
    std::string err = c.err;
    for (std::size_t at; (at = err.find("{in}")) != std::string::npos;) err.replace(at, 4, in);
    for (std::size_t at; (at = err.find("{out}")) != std::string::npos;) {
      err.replace(at, 5, dir.path("out.spx"));
    }
    const RunResult r = run(voxpack(), {in, dir.path("out.spx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1);
  }
  // A chunk that runs past the file's end is damage, refused at once with --tam: libsndfile
  // 1.2.0 spends minutes on such a header.
  RunOptions bounded;
  bounded.timeout_seconds = 10;
  for (const std::string magic : {"RIFF", "RF64", "BW64"}) {
    write_file(dir.path("long-list.wav"),
               magic + le32(0xFFFFFFFF) + "WAVE" + "LIST" + le32(0xFFFFFF25) + Bytes(2000, '\xff'));
    const RunResult r =
        run(voxpack(), {"--tam", dir.path("long-list.wav"), dir.path("out.spx")}, bounded);
    EXPECT_FALSE(r.timed_out) << magic;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir.path("long-list.wav") +
                         " is a damaged WAV file: a chunk runs past its end\n");
  }
  // Raw PCM that happens to hold a frame sync, but no second header where the first says,
  // stays raw PCM.
  write_file(dir.path("raw"), Bytes("\xFF\xFB\x90\x00", 4) + tone(2000));
  const RunResult raw = run(voxpack(), {"--quiet", dir.path("raw"), dir.path("out.spx")});
  EXPECT_EQ(raw.status, 0) << raw.err;
}

TEST(AudioFiles, AStreamAnEmptyInputAndAnOutputNamedForAudioAreRefused) {
  TempDir dir;
  const std::string stream = golden_dir() + "/default.spx";
  for (const bool tam : {false, true}) {
    std::vector<std::string> args = {stream, dir.path("out.spx")};
    if (tam) args.insert(args.begin(), "--tam");
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + stream +
                         " is a voice record stream already; voxunpack-hl "
                         "decodes it\n");
  }
  // Silence and a constant byte parse as records of one length, and still encode.
  for (const char byte : {'\0', '\x26'}) {
    write_file(dir.path("constant.raw"), Bytes(39 * 20, byte));
    EXPECT_EQ(run(voxpack(), {"--quiet", dir.path("constant.raw"), dir.path("out.spx")}).status, 0);
  }

  write_file(dir.path("empty.raw"), "");
  write_file(dir.path("empty.wav"), wav_file(1, 44100, 16, ""));
  for (const std::string name : {"empty.raw", "empty.wav"}) {
    const RunResult r = run(voxpack(), {"--tam", dir.path(name), dir.path("none.spx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + dir.path(name) + " holds no audio\n");
    RunOptions piped;
    piped.stdin_path = dir.path(name);
    const RunResult p = run(voxpack(), {"--tam", "-", dir.path("none.spx")}, piped);
    EXPECT_EQ(p.err, "Error: standard input holds no audio\n");
  }
  EXPECT_EQ(access(dir.path("none.spx").c_str(), F_OK), -1) << "no output";

  write_file(dir.path("in.wav"), wav_file(1, 8000, 16, tone(800)));
  for (const std::string out : {"out.wav", "out.WAV", "out.mp3", "out.Flac", "out.aiff"}) {
    const RunResult r = run(voxpack(), {"--quiet", dir.path("in.wav"), dir.path(out)});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err,
              "Error: voxpack-hl writes a voice record stream, not audio: name the output "
              "NAME.spx, not " +
                  dir.path(out) + " (voxunpack-hl turns a stream into audio)\n");
    EXPECT_EQ(access(dir.path(out).c_str(), F_OK), -1);
  }
  for (const std::string out : {"out.aiff", "out.AU", "out.caf", "out.w64"}) {
    const RunResult r = run(voxunpack(), {"--quiet", stream, dir.path(out)});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(access(dir.path(out).c_str(), F_OK), -1);
  }
  // A WAV output is any case of .wav.
  for (const std::string out : {"out.Wav", "OUT.wAV"}) {
    ASSERT_EQ(run(voxunpack(), {"--quiet", stream, dir.path(out)}).status, 0);
    EXPECT_TRUE(read_file(dir.path(out)) == read_file(golden_dir() + "/default.wav")) << out;
  }
}

}  // namespace
