// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl as a user runs it, on streams that voxpack-hl wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "program_support.h"

using namespace std::string_literals;

namespace {

// Runs the decoder as a child process and checks its exit status, its messages and the bytes it
// writes. Encoded supplies most tests with a freshly encoded stream and its record count, from
// which the expected output sizes follow. Many tests take one run's output as the reference and
// compare further runs with it, so they check that different routes agree rather than fixed
// samples. The last test starts from stored golden files instead, because it needs a known WAV to
// compare with.
const char* const DECODING_NB = "Decoding 8000 Hz audio using narrowband mode (mono)\n";

// The encoder itself makes this input, so a fault in the encoder can show up as a failing decoder
// test. Each instance has its own folder, and tests put their outputs there too.
struct Encoded {
  // Must stay the first member: members are initialised in declaration order, and spx takes its
  // path from dir.
  TempDir dir;
  std::string spx;
  std::size_t records = 0;
  Encoded() : spx(dir.path("in.spx")) {
    write_file(spx, encode_file(sample_wav()));
    records = record_lengths(read_file(spx)).size();
  }
};

// The best normalised correlation of b against a over delays of 0 to max_delay samples.
double best_correlation(const std::vector<int>& a, const std::vector<int>& b, int max_delay) {
  // -1 is the lowest value a normalised correlation can have, so it is also the result when no
  // delay gives a usable overlap, as with empty or silent input.
  double best = -1;
  // b is the delayed signal, so sample i of a is set against sample i + d of b. For a = {1, 2} and
  // b = {0, 1, 2}, delay 0 gives 2 / sqrt(5 * 1), about 0.89, and delay 1 gives 5 / sqrt(5 * 5) =
  // 1, which is returned.
  for (int d = 0; d <= max_delay; ++d) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i + d < b.size() && i < a.size(); ++i) {
      ab += static_cast<double>(a[i]) * b[i + d];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[i + d]) * b[i + d];
    }
    // Both energies are summed over the overlap alone, which keeps the quotient within -1 to 1. A
    // silent overlap has energy 0 and is passed over, since it would divide by zero.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

TEST(Decoder, DefaultRecordsDecodeToWavAndRaw) {
  Encoded e;
  const RunResult wav = run(voxunpack(), {e.spx, e.dir.path("out.wav")});
  EXPECT_EQ(wav.status, 0);
  EXPECT_EQ(wav.err, DECODING_NB);
  const Bytes w = read_file(e.dir.path("out.wav"));
  const std::size_t n = e.records;
  // Each record gives 160 samples of 2 bytes, 320 bytes, after a 44-byte header. The assertion
  // stops the test here on a wrong size, before the header fields are read and the header is cut
  // off.
  ASSERT_EQ(w.size(), 44 + 320 * n);
  // The RIFF length leaves out the first 8 bytes of the file, and the data length at offset 40
  // leaves out the whole header. With 10 records the file has 3244 bytes, and the two fields hold
  // 3236 and 3200.
  EXPECT_EQ(u32_at(w, 4), 320 * n + 36);
  EXPECT_EQ(u32_at(w, 40), 320 * n);
  EXPECT_EQ(u32_at(w, 24), 8000u);

  // The .raw name alone switches the header off; the samples must be the same as those in the WAV.
  const RunResult raw = run(voxunpack(), {e.spx, e.dir.path("out.raw")});
  EXPECT_EQ(raw.status, 0);
  EXPECT_EQ(read_file(e.dir.path("out.raw")), w.substr(44));

  RunOptions pipes;
  pipes.stdin_path = e.spx;
  // With "-" as output there is no name to choose a format by, and the result is raw samples.
  const RunResult std_streams = run(voxunpack(), {"-", "-"}, pipes);
  EXPECT_EQ(std_streams.status, 0);
  EXPECT_EQ(std_streams.out, w.substr(44));
}

TEST(Decoder, RoundTripStaysCloseToTheSpeech) {
  Encoded e;
  ASSERT_EQ(run(voxunpack(), {e.spx, e.dir.path("out.raw")}).status, 0);
  // The codec is lossy and delays the signal, so bytes cannot be compared. The search covers
  // delays up to 400 samples, which is 50 ms at 8000 Hz.
  const double c =
      best_correlation(samples_of(sample_pcm()), samples_of(read_file(e.dir.path("out.raw"))), 400);
  EXPECT_GT(c, 0.8);
}

TEST(Decoder, JunkAndDamageAreSkipped) {
  Encoded e;
  const Bytes clean = read_file(e.spx);
  // The undamaged stream is decoded first, as the reference for both damaged ones.
  ASSERT_EQ(run(voxunpack(), {e.spx, e.dir.path("clean.raw")}).status, 0);
  const Bytes clean_pcm = read_file(e.dir.path("clean.raw"));

  // Junk without a byte 38 in front of and between records changes nothing.
  Bytes junky = "\x01\x02junk\xff";
  // A record here takes 39 bytes: one length byte, 38, and the 38 bytes it announces.
  for (std::size_t at = 0; at < clean.size(); at += 39) {
    junky += clean.substr(at, 39);
    // The s suffix keeps the literal's full length. As a plain C string it would end at its
    // leading zero byte and add nothing. 0x25 and 0x27 are the neighbours of 38, which is 0x26, so
    // a loose comparison would be caught.
    if (at == 39 * 10) junky += "\x00\x10\x25\x27"s;
  }
  write_file(e.dir.path("junky.spx"), junky);
  ASSERT_EQ(run(voxunpack(), {e.dir.path("junky.spx"), e.dir.path("junky.raw")}).status, 0);
  EXPECT_EQ(read_file(e.dir.path("junky.raw")), clean_pcm);

  // A last record cut short reads past its packet: it is reported and gives no frame.
  write_file(e.dir.path("cut.spx"), clean.substr(0, clean.size() - 20));
  // Cutting 20 bytes leaves 19 of the last record: its length byte and 18 of the 38 bytes
  // announced. The run still ends with status 0, and the output is one frame, 320 bytes, shorter.
  const RunResult cut = run(voxunpack(), {e.dir.path("cut.spx"), e.dir.path("cut.raw")});
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.err, std::string(DECODING_NB) + "Decoding overflow: corrupted stream?\n");
  EXPECT_EQ(read_file(e.dir.path("cut.raw")), clean_pcm.substr(0, clean_pcm.size() - 320));
}

TEST(Decoder, EmptyInputGivesAnEmptyWav) {
  TempDir dir;
  write_file(dir.path("empty.spx"), "");
  const RunResult r = run(voxunpack(), {dir.path("empty.spx"), dir.path("out.wav")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, DECODING_NB);
  const Bytes w = read_file(dir.path("out.wav"));
  // No records means a header alone: 44 bytes, a RIFF length of 36 and a data length of 0.
  ASSERT_EQ(w.size(), 44u);
  EXPECT_EQ(u32_at(w, 4), 36u);
  EXPECT_EQ(u32_at(w, 40), 0u);
}

// An ALSA configuration whose default device is ALSA's file plugin: what is played lands in
// `played`, as raw samples, and no sound card is touched.
std::string alsa_to_file(const TempDir& dir, const std::string& played) {
  const std::string config = dir.path("alsa.conf");
  // The "!" replaces any earlier definition of the default device. The null slave discards the
  // sound once the file plugin has copied it. A second call for the same folder overwrites this
  // configuration.
  write_file(config, "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + played +
                         "\"\n  format \"raw\"\n}\n");
  return "ALSA_CONFIG_PATH=" + config;
}

TEST(Playback, WithoutAnOutputTheMessagePlaysOnTheSoundCard) {
  Encoded e;
  TempDir dir;
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    // Each pass gets its own file, so the second cannot pass on what the first one played.
    const std::string played = dir.path(stereo ? "played2.raw" : "played.raw");
    RunOptions sound_card;
    sound_card.env = {alsa_to_file(dir, played)};
    std::vector<std::string> args = {e.spx};
    if (stereo) args.insert(args.begin(), "--stereo");
    const RunResult r = run(voxunpack(), args, sound_card);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, stereo ? "Decoding 8000 Hz audio using narrowband mode (stereo)\n"
                            : std::string(DECODING_NB));
    // The same arguments plus an output name make the reference, so the two runs differ only in
    // where the samples go.
    args.push_back(dir.path("written.raw"));
    ASSERT_EQ(run(voxunpack(), args).status, 0);
    EXPECT_TRUE(read_file(played) == read_file(dir.path("written.raw")))
        << "the samples played are those a run writes";
  }

  // No device: said once, in the program's words, and nothing written.
  write_file(dir.path("none.conf"), "");
  RunOptions no_card;
  no_card.env = {"ALSA_CONFIG_PATH=" + dir.path("none.conf")};
  // The run starts in the watched folder, so a file written under a relative name would show up in
  // the listing compared below.
  no_card.cwd = dir.root();
  const std::set<std::string> before = entries(dir.root());
  const RunResult none = run(voxunpack(), {e.spx}, no_card);
  EXPECT_EQ(none.status, 1);
  const std::string said = std::string(DECODING_NB) + "Error: cannot play " + e.spx + ": ";
  EXPECT_EQ(none.err.substr(0, said.size()), said);
  // Two line ends are the mode line and the error. A message that the sound library printed by
  // itself would raise the count.
  EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 2) << none.err;
  EXPECT_EQ(entries(dir.root()), before);
  const RunResult quiet = run(voxunpack(), {"--quiet", e.spx}, no_card);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.rfind("Error: cannot play ", 0), 0u) << quiet.err;
}

TEST(Decoder, MissingInputIsReported) {
  TempDir dir;
  const RunResult r = run(voxunpack(), {dir.path("none.spx"), dir.path("out.wav")});
  EXPECT_EQ(r.status, 1);
  // The text must match in full, so no mode line may come before it: a missing input is found
  // before decoding is announced.
  EXPECT_EQ(r.err, dir.path("none.spx") + ": No such file or directory\n");
  EXPECT_EQ(access(dir.path("out.wav").c_str(), F_OK), -1);
}

TEST(Decoder, WriteErrorsAreFailures) {
  Encoded e;
  // The devices through links of the test's own, which a faulty build could remove harmlessly.
  ASSERT_EQ(symlink("/dev/full", e.dir.path("full.wav").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", e.dir.path("full.raw").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  };
  RunOptions full;
  // Writes to /dev/full fail with "No space left on device", while a closed standard output gives
  // "Bad file descriptor". Both must turn into status 1 and one error line.
  full.stdout_path = "/dev/full";
  RunOptions closed;
  closed.close_stdout = true;
  const std::string nospace = "No space left on device\n";
  const Case cases[] = {
      {{e.spx, e.dir.path("full.raw")},
       {},
       "Error: cannot write " + e.dir.path("full.raw") + ": " + nospace},
      {{e.spx, e.dir.path("full.wav")},
       {},
       "Error: cannot write " + e.dir.path("full.wav") + ": " + nospace},
      {{e.spx, "-"}, full, "Error: cannot write standard output: " + nospace},
      {{e.spx, "-"}, closed, "Error: cannot write standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(voxunpack(), c.args, c.options);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, DECODING_NB + c.err);
  }
}

TEST(Decoder, ReadErrorEndsTheRun) {
  TempDir dir;
  RunOptions options;
  // A directory can be opened but not read. The time limit turns a program that keeps retrying the
  // failed read into a test failure instead of a hang.
  options.timeout_seconds = 10;
  const RunResult r = run(voxunpack(), {dir.root(), dir.path("out.raw")}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string(DECODING_NB) + "Error: cannot read " + dir.root() + ": Is a directory\n");
}

TEST(Decoder, RefusesToOverwriteItsInput) {
  Encoded e;
  const Bytes stream = read_file(e.spx);
  // A symbolic and a hard link reach the same file under other names, so comparing path strings
  // would not detect them. The stream is read again after each run to show that it was not
  // truncated.
  ASSERT_EQ(symlink(e.spx.c_str(), e.dir.path("link.wav").c_str()), 0);
  ASSERT_EQ(link(e.spx.c_str(), e.dir.path("hard.raw").c_str()), 0);
  for (const std::string& out : {e.spx, e.dir.path("link.wav"), e.dir.path("hard.raw")}) {
    const RunResult r = run(voxunpack(), {e.spx, out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, std::string(DECODING_NB) + "Error: the output " + out +
                         " is the input file; refusing to overwrite it\n");
    EXPECT_EQ(read_file(e.spx), stream);
  }
}

TEST(Decoder, ForcedModesDecodeAtTheirOwnRate) {
  Encoded e;
  struct Case {
    const char* option;
    const char* line;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"--force-nb", "Decoding 8000 Hz audio using narrowband mode (mono)\n", 8000},
      {"--force-wb", "Decoding 16000 Hz audio using wideband (sub-band CELP) mode (mono)\n", 16000},
      {"--force-uwb", "Decoding 32000 Hz audio using ultra-wideband (sub-band CELP) mode (mono)\n",
       32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const RunResult r = run(voxunpack(), {c.option, e.spx, e.dir.path("out.wav")});
    EXPECT_EQ(r.status, 0);
    // Only the beginning is compared, so further messages about a narrowband stream in a forced
    // mode do not matter here.
    EXPECT_EQ(r.err.substr(0, std::strlen(c.line)), c.line);
    const Bytes w = read_file(e.dir.path("out.wav"));
    EXPECT_EQ(u32_at(w, 24), c.rate);
    EXPECT_EQ(u32_at(w, 28), 2 * c.rate);
    // A frame has 160 samples at 8000 Hz and grows with the rate: 320, 640 and 1280 bytes for the
    // three modes. The data must be whole frames.
    EXPECT_EQ((w.size() - 44) % (2 * 160 * (c.rate / 8000)), 0u);
  }
}

TEST(WavOnStandardOutput, PipedAndRedirected) {
  TempDir dir;
  const std::string spx = golden_dir() + "/default.spx";
  const Bytes wav = read_file(golden_dir() + "/default.wav");

  // A regular file: patched as a WAV file is, where the header begins.
  RunOptions to_file;
  to_file.stdout_path = dir.path("out.wav");
  RunResult r = run(voxunpack(), {"--wav", spx, "-"}, to_file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(DECODING_NB));
  EXPECT_TRUE(read_file(dir.path("out.wav")) == wav);
  // The shell writes three bytes and then hands its standard output, already at offset 3, to the
  // program. The header must be patched relative to that offset; patching from the start of the
  // file would destroy "abc".
  r = run("/bin/sh", {"-c", "{ printf abc; exec \"$0\" --quiet --wav \"$1\" -; } > \"$2\"",
                      voxunpack(), spx, dir.path("after.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path("after.wav")) == "abc" + wav) << "the bytes before it are kept";

  // A pipe: the placeholders stay, without a warning, and WAV readers take them as "to the end".
  const std::string samples = std::to_string((wav.size() - 44) / 2);
  const std::string python =
      "import sys, wave\n"
      "w = wave.open(sys.stdin.buffer)\n"
      "n = 0\n"
      "while True:\n"
      "    d = w.readframes(4096)\n"
      "    if not d: break\n"
      "    n += len(d) // 2\n"
      "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), n)\n";
  // A pipeline's status is that of its last command, so this checks the Python reader. It counts
  // the samples it really receives, because the length in the header is a placeholder.
  r = run("/bin/sh", {"-c", "\"$0\" --wav \"$1\" - | python3 -c \"$2\"", voxunpack(), spx, python});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "8000 1 2 " + samples + "\n");
  EXPECT_EQ(r.err, std::string(DECODING_NB)) << "no warning that the pipe cannot seek";
  r = run("/bin/sh", {"-c", "\"$0\" --quiet --wav \"$1\" - | sox -t wav - -t raw \"$2\"",
                      voxunpack(), spx, dir.path("sox.raw")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir.path("sox.raw")) == wav.substr(44)) << "sox reads every sample";
  r = run("/bin/sh", {"-c", "\"$0\" --quiet --wav \"$1\" - | cat > \"$2\"", voxunpack(), spx,
                      dir.path("piped.wav")});
  const Bytes piped = read_file(dir.path("piped.wav"));
  EXPECT_EQ(u32_at(piped, 40), 0x7FFFFFFFu);
  EXPECT_TRUE(piped.substr(44) == wav.substr(44));

  // Without --wav standard output stays raw, and a named output decides by its name.
  EXPECT_TRUE(run(voxunpack(), {"--quiet", spx, "-"}).out == wav.substr(44));
  // The .raw name wins over --wav, so no header is written.
  EXPECT_EQ(run(voxunpack(), {"--quiet", "--wav", spx, dir.path("named.raw")}).status, 0);
  EXPECT_TRUE(read_file(dir.path("named.raw")) == wav.substr(44));
}

}  // namespace
