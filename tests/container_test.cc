// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl's outputs in other containers (FLAC, Ogg Opus, Ogg Vorbis, MP3), their tags and
// the message's time: the real program, its files read back by libsndfile and by sox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "program_support.h"

namespace {

const std::string DECODING = "Decoding 8000 Hz audio using narrowband mode (mono)\n";
constexpr long long MARCH = 1772439300;  // 2026-03-02T08:15:00Z
const std::string MARCH_TEXT = "2026-03-02T08:15:00Z";

// Give a file a chosen modification time. Any write to the file stamps it anew, so this must come
// after the last write. A failed ASSERT here returns from this helper only, not from the test that
// called it.
void set_mtime(const std::string& path, long long seconds, long nanoseconds = 0) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// What libsndfile reads of a file.
struct ReadBack {
  // Tests look at this first: a file that failed to open leaves no samples and empty tags, just as
  // a message of no samples would.
  bool opened = false;
  int rate = 0;
  int channels = 0;
  // Interleaved when there are two channels (left, right, left, right), so the size is frames
  // times channels.
  std::vector<short> samples;
  // A tag that is absent and one that is empty both read as "".
  std::string title, date, software;
};

ReadBack read_back(const std::string& path) {
  ReadBack r;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return r;
  r.opened = true;
  r.rate = info.samplerate;
  r.channels = info.channels;
  std::vector<short> block(4096);
  // sf_read_short counts single samples, not frames, and wants a count divisible by the channels;
  // 4096 suits both mono and stereo. The last block is usually short, hence only `got` of it is
  // appended.
  for (sf_count_t got; (got = sf_read_short(f, block.data(), 4096)) > 0;) {
    r.samples.insert(r.samples.end(), block.begin(), block.begin() + got);
  }
  // The string belongs to the open SNDFILE, so it is copied here, before sf_close. A missing tag
  // gives a null pointer, which std::string must not be built from.
  auto tag = [f](int id) {
    const char* s = sf_get_string(f, id);
    return std::string(s != nullptr ? s : "");
  };
  r.title = tag(SF_STR_TITLE);
  r.date = tag(SF_STR_DATE);
  r.software = tag(SF_STR_SOFTWARE);
  sf_close(f);
  return r;
}

// The signal-to-noise ratio of `got` against `want`, in dB.
double snr_db(const std::vector<short>& want, const std::vector<short>& got) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    signal += static_cast<double>(want[i]) * want[i];
    const double d = static_cast<double>(want[i]) - got[i];
    noise += d * d;
  }
  // The noise is held at 1 or more so that identical samples do not divide by zero.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// PCM bytes as the same type that ReadBack holds, so that the two can be compared directly.
std::vector<short> shorts(const Bytes& pcm) {
  std::vector<short> v;
  for (const int s : samples_of(pcm)) v.push_back(static_cast<short>(s));
  return v;
}

// An encoded message with a known time, and the samples its WAV output has, as the reference for
// the other containers. `dir` must stay the first member: `spx` is built from it, and members are
// initialised in the order they are declared.
struct Message {
  TempDir dir;
  std::string spx = dir.path("rec.0.001.spx");
  std::vector<short> wav;  // what the WAV holds
  Message() {
    write_file(spx, encode_file(sample_wav()));
    // The quarter of a second lets the KeepTime test see whether the fraction survives; the date
    // tag has whole seconds only.
    set_mtime(spx, MARCH, 250000000);
    // EXPECT and not ASSERT, since ASSERT returns from the function and gtest does not allow that
    // in a constructor.
    EXPECT_EQ(run(voxunpack(), {"--quiet", spx, dir.path("ref.wav")}).status, 0);
    // The samples start after the 44 bytes of the WAV header.
    wav = shorts(read_file(dir.path("ref.wav")).substr(44));
  }
};

TEST(Containers, EachByItsSuffixWithItsTagsAndTheSpeechAsTheWavHasIt) {
  Message m;
  // The odd capitals (.Opus, .OGA) check that the suffix is matched whatever its case. The ratio
  // is 0 for FLAC because its samples are compared exactly instead.
  const struct {
    const char* name;
    bool lossless;
    double min_snr;  // against the WAV, sample-aligned (the decoders drop the codecs' delay)
    bool full_tags;  // title, date and software; MP3 keeps the title only
    bool sox_reads;  // Debian's sox reads no Opus, and miscounts an MP3's length
  } cases[] = {
      {"out.flac", true, 0, true, true},    {"out.Opus", false, 20, true, false},
      {"out.ogg", false, 18, true, true},   {"out.OGA", false, 18, true, true},
      {"out.mp3", false, 15, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = m.dir.path(c.name);
    const RunResult r = run(voxunpack(), {m.spx, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so an extra warning for any container fails here.
    EXPECT_EQ(r.err, DECODING);
    const ReadBack b = read_back(out);
    ASSERT_TRUE(b.opened);
    EXPECT_EQ(b.rate, 8000);
    EXPECT_EQ(b.channels, 1);
    if (c.lossless) {
      // EXPECT_TRUE on the comparison, as EXPECT_EQ would print the elements of both vectors when
      // they differ.
      EXPECT_TRUE(b.samples == m.wav) << "the very samples of the WAV";
    } else {
      // Lossy codecs may add or drop a little at the ends: 1200 samples at 8000 Hz is 150 ms
      // either way.
      EXPECT_NEAR(static_cast<double>(b.samples.size()), static_cast<double>(m.wav.size()), 1200.0)
          << "the message's length";
      EXPECT_GT(snr_db(m.wav, b.samples), c.min_snr);
    }
    // Only the .spx is taken off "rec.0.001.spx"; the other dots belong to the name.
    EXPECT_EQ(b.title, "rec.0.001");
    if (c.full_tags) {
      EXPECT_EQ(b.date, MARCH_TEXT);
      // rfind from position 0 can match only at the start, so this asks for a prefix and leaves
      // the version after it open.
      EXPECT_EQ(b.software.rfind("voxunpack-hl ", 0), 0u) << b.software;
    }
    if (c.sox_reads) {
      // Raw 16-bit output has no header, so its bytes halved are the number of samples sox
      // decoded.
      const RunResult sox = run(
          "/usr/bin/sox", {out, "-t", "raw", "-e", "signed", "-b", "16", m.dir.path("sox.raw")});
      ASSERT_EQ(sox.status, 0) << sox.err;
      EXPECT_EQ(read_file(m.dir.path("sox.raw")).size() / 2, b.samples.size()) << "sox agrees";
    }
  }
  // Standard output stays WAV or raw, and a message from standard input has no tags.
  RunOptions piped;
  piped.stdin_path = m.spx;
  // "-" reads the message from standard input, where there is no file name or time to make a title
  // or date of.
  const RunResult from_pipe = run(voxunpack(), {"--quiet", "-", m.dir.path("pipe.flac")}, piped);
  ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
  const ReadBack untitled = read_back(m.dir.path("pipe.flac"));
  EXPECT_EQ(untitled.title, "");
  EXPECT_EQ(untitled.date, "");
  EXPECT_TRUE(untitled.samples == m.wav);
}

TEST(Containers, FormatNamesTheOutputsOfABatchAndSkipExistingJudgesThemWhole) {
  Message m;
  ASSERT_EQ(mkdir(m.dir.path("box").c_str(), 0755), 0);
  const std::string in = m.dir.path("box/m1");
  write_file(in, read_file(m.spx));
  // An output older than its message would be made again, so the message gets a time before that
  // of the runs below.
  set_mtime(in, MARCH);
  ASSERT_EQ(mkdir(m.dir.path("out").c_str(), 0755), 0);
  RunOptions at_dir;
  // Run from the folder so that the paths can be relative: the title and the skip message repeat
  // the path as it was given.
  at_dir.cwd = m.dir.root();
  for (const char* kind : {"flac", "opus", "ogg", "mp3", "wav"}) {
    SCOPED_TRACE(kind);
    const RunResult r =
        run(voxunpack(),
            {"--quiet", "--parents", "--format", kind, "--output-dir", "out", "box/m1"}, at_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // --parents keeps the input's own folder below the output folder: box/m1 becomes
    // out/box/m1.flac.
    const std::string out = m.dir.path("out/box/m1." + std::string(kind));
    const ReadBack b = read_back(out);
    ASSERT_TRUE(b.opened);
    if (std::string(kind) != "wav") {
      EXPECT_EQ(b.title, "box/m1") << "the folders kept with it";
    }
  }
  // A whole FLAC not older than its message is passed over; one cut short is made again.
  const std::string flac = m.dir.path("out/box/m1.flac");
  const Bytes whole = read_file(flac);
  const RunResult skipped = run(
      voxunpack(),
      {"--parents", "--format=flac", "--skip-existing", "--output-dir", "out", "box/m1"}, at_dir);
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(skipped.err, "box/m1: skipped: out/box/m1.flac exists\n");
  // Writing half the file also makes it newer than the message, so only its content can cause the
  // new decoding.
  write_file(flac, whole.substr(0, whole.size() / 2));
  // --form is a shortened --format, which getopt_long accepts as long as no other option starts
  // the same way.
  const RunResult remade = run(
      voxunpack(),
      {"--quiet", "--parents", "--form=flac", "--skip-existing", "--output-dir", "out", "box/m1"},
      at_dir);
  EXPECT_EQ(remade.status, 0) << remade.err;
  EXPECT_EQ(read_file(flac).size(), whole.size());

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--format", "flac", "box/m1", "x.raw"},
       "Error: --format works only with --output-dir; a single run takes the kind from the "
       "output's name, and standard output is WAV (--wav) or raw PCM\n"},
      {{"--format", "aiff", "--output-dir", "out", "box/m1"},
       "Error: --format takes wav, flac, opus, ogg or mp3, not aiff\n"},
  };
  for (const auto& c : refused) {
    const RunResult r = run(voxunpack(), c.args, at_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // --format comes last here, so nothing is left to be its value. The message begins with the
  // program's path as it was run.
  const RunResult no_kind = run(voxunpack(), {"box/m1", "--format"}, at_dir);
  EXPECT_EQ(no_kind.status, 1);
  EXPECT_EQ(no_kind.err, voxunpack() + ": option '--format' requires an argument\n");
}

TEST(Containers, AMessageOfNoSamplesIsAFileOfNoSamplesInEveryContainer) {
  TempDir dir;
  const std::string spx = dir.path("e.spx");
  write_file(spx, "\001\002\003\004");  // no record: nothing to decode
  for (const char* kind : {"wav", "flac", "opus", "ogg", "mp3"}) {
    // With no samples the channel count can come only from the header, so both layouts are tried.
    for (const bool stereo : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (stereo ? " stereo" : " mono"));
      const std::string out = dir.path(std::string("e.") + kind);
      std::vector<std::string> args = {"--quiet", spx, out};
      if (stereo) args.insert(args.begin(), "--stereo");
      const RunResult r = run(voxunpack(), args);
      ASSERT_EQ(r.status, 0) << r.err;
      const ReadBack b = read_back(out);
      // With no open file to ask, sf_strerror(nullptr) tells why the last sf_open failed.
      ASSERT_TRUE(b.opened) << sf_strerror(nullptr);
      EXPECT_EQ(b.rate, 8000);
      EXPECT_EQ(b.channels, stereo ? 2 : 1);
      EXPECT_TRUE(b.samples.empty());
      if (std::string(kind) == "flac" || std::string(kind) == "opus") {
        EXPECT_EQ(b.title, "e");
        EXPECT_EQ(b.software.rfind("voxunpack-hl ", 0), 0u) << b.software;
      }
    }
  }
  // Such an output is whole: --skip-existing keeps it.
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  for (const char* kind : {"flac", "opus"}) {
    SCOPED_TRACE(kind);
    // No --quiet here, since the test reads the "skipped" line of the second run.
    const std::vector<std::string> batch = {
        "--format", kind, "--skip-existing", "--output-dir", dir.path("out"), spx};
    ASSERT_EQ(run(voxunpack(), batch).status, 0);
    const RunResult again = run(voxunpack(), batch);
    EXPECT_EQ(again.err, spx + ": skipped: " + dir.path("out/e.") + kind + " exists\n");
  }
}

TEST(Containers, StereoKeepsTheSpeechInEachChannelAsMonoDoes) {
  Message m;
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--stereo", m.spx, m.dir.path("ref2.wav")}).status, 0);
  const std::vector<short> both = shorts(read_file(m.dir.path("ref2.wav")).substr(44));
  // Each mono sample appears once per channel, so the stereo WAV holds twice as many.
  ASSERT_EQ(both.size(), 2 * m.wav.size());
  for (const char* kind : {"flac", "opus", "ogg", "mp3"}) {
    SCOPED_TRACE(kind);
    const std::string mono = m.dir.path(std::string("mono.") + kind);
    const std::string stereo = m.dir.path(std::string("stereo.") + kind);
    ASSERT_EQ(run(voxunpack(), {"--quiet", m.spx, mono}).status, 0);
    ASSERT_EQ(run(voxunpack(), {"--quiet", "--stereo", m.spx, stereo}).status, 0);
    const ReadBack one = read_back(mono);
    const ReadBack two = read_back(stereo);
    ASSERT_EQ(two.channels, 2);
    // The mono file of the same container sets the bar, so no fixed figure per codec is needed: if
    // mono reaches 20 dB, each stereo channel must be above 19.
    const double mono_snr = snr_db(m.wav, one.samples);
    for (int channel = 0; channel < 2; ++channel) {
      std::vector<short> want, got;
      // Start at the channel's number and step by two: channel 1 takes items 1, 3, 5 and so on.
      for (std::size_t i = channel; i < both.size(); i += 2) want.push_back(both[i]);
      for (std::size_t i = channel; i < two.samples.size(); i += 2) got.push_back(two.samples[i]);
      if (std::string(kind) == "flac") {
        EXPECT_TRUE(got == want) << "lossless";
      } else {
        EXPECT_GT(snr_db(want, got), mono_snr - 1.0) << "channel " << channel;
      }
    }
  }
}

TEST(Containers, OpusRefusesA32kHzStreamBeforeDecodingAndNamesWhatKeepsIt) {
  TempDir dir;
  write_file(dir.path("in.raw"), tones(32000, 0.5));
  const std::string spx = dir.path("uwb.spx");
  write_file(spx, encode_file(dir.path("in.raw"), {"--rate", "32000"}));
  const std::string out = dir.path("uwb.opus");
  const RunResult r = run(voxunpack(), {"--force-uwb", spx, out});
  EXPECT_EQ(r.status, 1);
  // The line naming the mode still comes first; the refusal follows it and names the containers
  // that would work.
  EXPECT_EQ(r.err,
            "Decoding 32000 Hz audio using ultra-wideband (sub-band CELP) mode (mono)\n"
            "Error: cannot write " +
                out +
                ": Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not this stream's 32000 "
                "Hz; .wav, .flac, .ogg or .mp3 keep it\n");
  // Nothing is left under the output's name, not even an empty file.
  EXPECT_EQ(access(out.c_str(), F_OK), -1);
  for (const char* kind : {"flac", "ogg", "mp3", "wav"}) {
    SCOPED_TRACE(kind);
    const std::string kept = dir.path(std::string("uwb.") + kind);
    ASSERT_EQ(run(voxunpack(), {"--quiet", "--force-uwb", spx, kept}).status, 0);
    EXPECT_EQ(read_back(kept).rate, 32000);
  }
}

// --skip-existing judges an output by its container alone: cut anywhere, its end zeroed (a
// power loss after the rename) or of another container, it is made again; whole, it is kept.
TEST(Containers, SkipExistingRedoesEveryCutOutputAndKeepsAWholeOne) {
  Message m;
  ASSERT_EQ(mkdir(m.dir.path("out").c_str(), 0755), 0);
  set_mtime(m.spx, MARCH);
  const std::string wav = m.dir.path("other.wav");
  ASSERT_EQ(run(voxunpack(), {"--quiet", m.spx, wav}).status, 0);
  // "wav" must not come first: its "another container" case reads the FLAC that the "flac" pass
  // leaves behind, whole, since "whole" is the last case of each pass.
  for (const char* kind : {"flac", "opus", "ogg", "mp3", "wav"}) {
    SCOPED_TRACE(kind);
    const std::string out = m.dir.path("out/rec.0.001.") + kind;
    const std::vector<std::string> batch = {"--skip-existing", "--format",        kind,
                                            "--output-dir",    m.dir.path("out"), m.spx};
    // --dry-run prints on standard output what would be done with each message.
    std::vector<std::string> dry = batch;
    dry.insert(dry.begin(), "--dry-run");
    ASSERT_EQ(run(voxunpack(), batch).status, 0);
    const Bytes whole = read_file(out);
    const std::size_t n = whole.size();
    Bytes zeroed = whole;
    // This needs an output of at least 4096 bytes; with a smaller one n - 4096 wraps round and
    // replace throws.
    zeroed.replace(n - 4096, 4096, Bytes(4096, '\0'));
    const struct {
      std::string name;
      Bytes bytes;
      bool kept;
    } cases[] = {
        {"1 %", whole.substr(0, n / 100), false},
        {"10 %", whole.substr(0, n / 10), false},
        {"50 %", whole.substr(0, n / 2), false},
        {"90 %", whole.substr(0, n * 9 / 10), false},
        {"99 %", whole.substr(0, n * 99 / 100), false},
        {"one byte short", whole.substr(0, n - 1), false},
        // Zeroed samples are valid silence in a WAV; the other containers check their ends.
        {"last 4 KiB zeroed", zeroed, std::string(kind) == "wav"},
        {"another container",
         read_file(std::string(kind) == "wav" ? m.dir.path("out/rec.0.001.flac") : wav), false},
        {"whole", whole, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(out, c.bytes);
      // Ten seconds newer than the message, so the output's age is never the reason to make it
      // again and the content alone decides.
      set_mtime(out, MARCH + 10);
      // The dry run has to come before the real one, which replaces a damaged file and would leave
      // nothing to foresee.
      const RunResult foreseen = run(voxunpack(), dry);
      EXPECT_EQ(foreseen.out.substr(0, 5), c.kept ? "skip " : "redo ");
      const RunResult r = run(voxunpack(), batch);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find(": skipped: ") != std::string::npos, c.kept) << r.err;
      // A kept file must be untouched, even the WAV with the zeroed end; one made again must equal
      // the first output byte for byte.
      EXPECT_TRUE(read_file(out) == (c.kept ? c.bytes : whole)) << "made again, the same";
    }
  }
}

// The same message gives the same bytes on every run, seconds apart and in any time zone, and
// the Ogg files pass the Xiph tools' own checks.
TEST(Containers, EveryRunGivesTheSameBytesAndTheXiphToolsFindNoProblem) {
  Message m;
  std::map<std::string, Bytes> first;
  for (const char* kind : {"wav", "flac", "opus", "ogg", "mp3"}) {
    const std::string out = m.dir.path(std::string("a.") + kind);
    ASSERT_EQ(run(voxunpack(), {"--quiet", "--stereo", m.spx, out}).status, 0);
    first[kind] = read_file(out);
  }
  // More than two seconds, so that a clock time in whole seconds written into a file, or a serial
  // number seeded from one, would differ between the two runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  RunOptions elsewhere;
  elsewhere.env = {"TZ=Pacific/Chatham"};
  for (const char* kind : {"wav", "flac", "opus", "ogg", "mp3"}) {
    SCOPED_TRACE(kind);
    // The name differs from the first run's and the bytes still must not: the title comes from the
    // message, not from the output.
    const std::string out = m.dir.path(std::string("b.") + kind);
    ASSERT_EQ(run(voxunpack(), {"--quiet", "--stereo", m.spx, out}, elsewhere).status, 0);
    EXPECT_TRUE(read_file(out) == first[kind]) << "the same bytes";
  }
  const ReadBack b = read_back(m.dir.path("b.opus"));
  EXPECT_EQ(b.date, MARCH_TEXT) << "in UTC whatever the zone";
  for (const auto& [tool, file] :
       {std::pair<std::string, std::string>{"/usr/bin/opusinfo", "b.opus"},
        {"/usr/bin/ogginfo", "b.ogg"}}) {
    // A missing tool is a failure and not a skip, and the loop still goes on to the other tool.
    if (access(tool.c_str(), X_OK) != 0) {
      ADD_FAILURE() << tool << " is missing: the test script installs it";
      continue;
    }
    const RunResult r = run(tool, {m.dir.path(file)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The words are searched for in both streams as well, so that a complaint counts even when the
    // exit status is 0.
    EXPECT_EQ((r.out + r.err).find("WARNING"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("ERROR"), std::string::npos) << r.out << r.err;
  }
}

TEST(Containers, AFailedWriteIsSaidAsForWavAndKeepsTheOldOutput) {
  Message m;
  write_file(m.dir.path("old.flac"), "old");
  RunOptions small;
  // The limit must be below the size of the finished FLAC, or the write would succeed.
  small.file_size_limit = 20000;
  const RunResult r = run(voxunpack(), {"--quiet", m.spx, m.dir.path("old.flac")}, small);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot write " + m.dir.path("old.flac") + ": File too large\n");
  EXPECT_EQ(read_file(m.dir.path("old.flac")), "old");
  // The exact list of entries shows that no partial or temporary file stays behind; ref.wav is the
  // one Message made.
  EXPECT_EQ(entries(m.dir.root()), (std::set<std::string>{"rec.0.001.spx", "ref.wav", "old.flac"}));
}

TEST(KeepTime, OutputsTakeTheMessagesTimeAndSkipExistingAllowsForFat) {
  Message m;
  const std::string single = m.dir.path("single.wav");
  ASSERT_EQ(run(voxunpack(), {"--quiet", "--keep-time", m.spx, single}).status, 0);
  EXPECT_EQ(mtime_of(single).tv_sec, MARCH);
  EXPECT_EQ(mtime_of(single).tv_nsec, 250000000);

  ASSERT_EQ(mkdir(m.dir.path("out").c_str(), 0755), 0);
  const std::vector<std::string> batch = {"--keep-time", "--skip-existing", "--output-dir",
                                          m.dir.path("out"), m.spx};
  ASSERT_EQ(run(voxunpack(), batch).status, 0);
  const std::string out = m.dir.path("out/rec.0.001.wav");
  EXPECT_EQ(mtime_of(out).tv_sec, MARCH);
  // As FAT keeps it: 2 s steps, rounded down. Still not older than its message.
  set_mtime(out, MARCH);
  // The output is now 1.999 s older than its message, the most that rounding down to 2 s steps can
  // cost at millisecond precision.
  set_mtime(m.spx, MARCH + 1, 999000000);
  RunResult r = run(voxunpack(), batch);
  EXPECT_EQ(r.err, m.spx + ": skipped: " + out + " exists\n");
  // At most 2 s older: exactly 2 s is still not older.
  set_mtime(m.spx, MARCH + 2);
  r = run(voxunpack(), batch);
  EXPECT_EQ(r.err, m.spx + ": skipped: " + out + " exists\n");
  // A message changed since (3 s later) is decoded again.
  set_mtime(m.spx, MARCH + 3);
  r = run(voxunpack(), batch);
  EXPECT_EQ(r.err, m.spx + ": " + DECODING);
  // Being made again, the output takes the message's new time, not that of the run.
  EXPECT_EQ(mtime_of(out).tv_sec, MARCH + 3);
  // An output of a folder that keeps times to the nanosecond gets no such allowance.
  set_mtime(out, MARCH + 2, 1);
  // The output is only about one second older, within the 2 s allowed above, and its second is
  // even. Its single nanosecond is what FAT could not have stored, so the allowance does not
  // apply.
  set_mtime(m.spx, MARCH + 3, 500);
  r = run(voxunpack(), batch);
  EXPECT_EQ(r.err, m.spx + ": " + DECODING);
}

// The dates a message's outputs and --info give are UTC wherever the run is: a message of
// 23:30 on New Year's Eve (UTC) is of that year in its MP3's ID3 tag, with its title, and in
// --info's "modified", in a zone where it is already the next year.
TEST(Dates, AreUtcInTheTagsAndTheRecordsUnderAnyZone) {
  TempDir dir;
  // No .spx here, so the title checked below also shows that ".001" is not taken for a suffix and
  // dropped.
  const std::string message = dir.path("rec.0.001");
  write_file(message, encode_file(sample_wav()));
  set_mtime(message, 1577835000);  // 2019-12-31T23:30:00Z
  RunOptions ahead;
  ahead.env = {"TZ=Pacific/Kiritimati"};  // UTC+14: 2020-01-01 13:30 there
  ASSERT_EQ(run(voxunpack(), {"--quiet", message, dir.path("m.mp3")}, ahead).status, 0);
  const Bytes mp3 = read_file(dir.path("m.mp3"));
  ASSERT_GT(mp3.size(), 128u);
  // The tag is the last 128 bytes. After the 3 of "TAG" come three fields of 30 bytes, which puts
  // the year at 3 + 90 = 93.
  const Bytes tag = mp3.substr(mp3.size() - 128);  // ID3v1: TAG, title, artist, album, year
  ASSERT_EQ(tag.substr(0, 3), "TAG");
  // c_str() ends the copy at the first zero byte, which drops the padding of the 30-byte field.
  EXPECT_EQ(std::string(tag.substr(3, 30).c_str()), "rec.0.001");
  EXPECT_EQ(tag.substr(93, 4), "2019");
  const RunResult info = run(voxunpack(), {"--info", "--json", message}, ahead);
  EXPECT_NE(info.out.find("\"modified\": \"2019-12-31T23:30:00Z\""), std::string::npos) << info.out;
}

// --keep-time gives the output its time before the output takes its name, so that no program
// watching the folder sees it with the time of the run (its system calls, in order).
TEST(KeepTime, TheTimeIsSetBeforeTheOutputTakesItsName) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  TempDir logs;
  write_file(dir.path("m.spx"), encode_file(sample_wav()));
  set_mtime(dir.path("m.spx"), MARCH);
  RunOptions traced;
  traced.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run under ptrace
  // The order matters: the first pass makes m.wav and the second finds it there to replace. The
  // two cases may use different calls to give the file its name.
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    if (!replacing) std::remove(dir.path("m.wav").c_str());
    // strace -f follows child processes too, and it exits with the status of the program it ran,
    // so the status below is voxunpack's. The trace goes to its own folder.
    const RunResult r = run(
        "/usr/bin/strace",
        {"-f", "-o", logs.path("trace"), "-e", "trace=utimensat,linkat,rename,renameat,renameat2",
         voxunpack(), "--quiet", "--keep-time", dir.path("m.spx"), dir.path("m.wav")},
        traced);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = read_file(logs.path("trace"));
    const std::size_t timed = trace.find("utimensat(");
    // npos is the largest value, so min picks the call that did occur, and gives npos only when
    // neither did. "rename" matches renameat and renameat2 as well.
    const std::size_t named = std::min(trace.find("linkat("), trace.find("rename"));
    ASSERT_NE(timed, std::string::npos) << trace;
    ASSERT_NE(named, std::string::npos) << trace;
    // The trace lists the calls in order, so a smaller offset in the text means an earlier call.
    EXPECT_LT(timed, named) << trace;
    EXPECT_EQ(mtime_of(dir.path("m.wav")).tv_sec, MARCH);
  }
}

}  // namespace
