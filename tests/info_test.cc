// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --info: the summary of each input, as text or JSON lines, decoded as a run
// decodes it: the real program on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "program_support.h"

using namespace std::string_literals;

namespace {

const std::string DECODING = "Decoding 8000 Hz audio using narrowband mode (mono)\n";

// The summary line of `name`, worked out from the raw audio a normal run writes.
// The summary line of the audio `pcm`, but for its seconds of speech ("_"), which the
// speech detector's own test holds.
std::string summary_of(const std::string& name, std::size_t records, const Bytes& pcm,
                       std::size_t skipped, std::size_t damaged) {
  const std::vector<int> v = samples_of(pcm);
  // Held as an int, so the magnitude of -32768 fits and gives 0.0 dBFS; 16384 gives -6.0. A peak
  // of 0 has no logarithm, which is why `level` starts as "silent" and is replaced only above 0.
  int peak = 0;
  for (const int x : v) peak = std::max(peak, std::abs(x));
  char line[512];
  char level[64] = "silent";
  if (peak > 0)
    std::snprintf(level, sizeof level, "peak %.1f dBFS", 20 * std::log10(peak / 32768.0));
  // The length is the sample count over 8000, so this fits only mono output at 8000 Hz; the runs
  // with --force-wb work out their seconds themselves.
  std::snprintf(line, sizeof line,
                "%s: %zu records, %.2f s, _ s of speech, %s, %zu bytes skipped, %zu damaged "
                "records, modified 2026-03-02T08:15:00Z\n",
                name.c_str(), records, v.size() / 8000.0, level, skipped, damaged);
  return line;
}

// `line` with its seconds of speech as "_".
std::string without_speech(std::string line) {
  // In "8.44 s, 6.94 s of speech, peak" the search goes back from " s of speech" to the nearest ",
  // " and replaces the "6.94" between them. A line without such a figure comes back unchanged, and
  // the comparison then fails with the full text.
  const std::size_t end = line.find(" s of speech");
  const std::size_t start = line.rfind(", ", end);
  if (end != std::string::npos && start != std::string::npos)
    line.replace(start + 2, end - start - 2, "_");
  return line;
}

// Decodes `spx` in a normal run to a raw file beside it, so the bytes returned are samples with no
// header to skip. `options` is a copy, put before the two file names.
Bytes decode_raw(const TempDir& dir, const std::string& spx,
                 std::vector<std::string> options = {}) {
  options.push_back("--quiet");
  options.push_back(dir.path(spx));
  options.push_back(dir.path(spx + ".raw"));
  EXPECT_EQ(run(voxunpack(), options).status, 0);
  return read_file(dir.path(spx + ".raw"));
}

// Gives every file in `dir` the modification time 2026-03-02T08:15:00Z, which --info shows.
void date_messages(const TempDir& dir) {
  // The first entry is the access time and the second the modification time. Any later write to a
  // file sets its time anew, so this has to run after the last write and before the program reads
  // the times.
  const struct timespec times[2] = {{1772439300, 0}, {1772439300, 0}};
  for (const std::string& name : entries(dir.root())) {
    utimensat(AT_FDCWD, dir.path(name).c_str(), times, 0);
  }
}

// The streams that the --info tests share, made in a temporary directory of their own for each
// test. The constructor writes them all, and info() runs the program on them by name.
struct InfoStreams {
  TempDir dir;
  void dated() const { date_messages(dir); }
  Bytes clean;
  InfoStreams() {
    clean = read_file(golden_dir() + "/default.spx");
    write_file(dir.path("default.spx"), clean);
    write_file(dir.path("empty.spx"), "");
    // Junk in front (8 bytes) and between records (4 bytes), and a last record cut short.
    Bytes junky = "\x01\x02junk\xff\x03"s + clean.substr(0, 39 * 10) + "\x00\x10\x25\x27"s +
                  clean.substr(39 * 10);
    // Twenty bytes are less than a record of 39, so only the last record is damaged and it still
    // counts as one. The 8 and 4 bytes of junk hold no 0x26, the byte that starts a record here,
    // and so add up to the 12 skipped bytes expected below.
    write_file(dir.path("junky.spx"), junky.substr(0, junky.size() - 20));
    // Silence, and the hiss of a line on which nobody spoke (-55 dBFS).
    write_file(dir.path("silence.raw"), Bytes(16000, '\0'));
    Bytes hiss;
    unsigned state = 7;
    // A fixed start value gives the same noise in every run, and unsigned arithmetic wraps without
    // harm. The samples lie between -60 and 60, and 60 of 32768 is about -55 dBFS.
    for (int i = 0; i < 16000; ++i) {
      state = state * 1103515245u + 12345u;
      hiss += le16(static_cast<int>((state >> 16) % 121) - 60);
    }
    write_file(dir.path("hiss.raw"), hiss);
    for (const char* name : {"silence", "hiss"}) {
      write_file(dir.path(std::string(name) + ".spx"),
                 encode_file(dir.path(std::string(name) + ".raw"), {"--quiet"}));
    }
  }
  // Sets the times again before every run, since a test may have written files since. Running
  // inside the directory keeps the names in the output bare, as in "default.spx", so the expected
  // lines need no path.
  RunResult info(std::vector<std::string> args) {
    dated();
    args.insert(args.begin(), "--info");
    RunOptions in_dir;
    in_dir.cwd = dir.root();
    return run(voxunpack(), args, in_dir);
  }
};

TEST(Info, SummariesAreThoseOfTheAudioARunWrites) {
  InfoStreams s;
  struct Case {
    std::string name;
    std::size_t records, skipped, damaged;
  };
  const std::size_t n = s.clean.size() / 39;
  const Case cases[] = {
      {"default.spx", n, 0, 0},  {"empty.spx", 0, 0, 0},  {"junky.spx", n, 12, 1},
      {"silence.spx", 51, 0, 0}, {"hiss.spx", 101, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = s.info({c.name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_speech(r.out),
              summary_of(c.name, c.records, decode_raw(s.dir, c.name), c.skipped, c.damaged));
  }
  // Known figures, so that a change in how they are worked out shows.
  EXPECT_EQ(s.info({"default.spx"}).out,
            "default.spx: 422 records, 8.44 s, 6.98 s of speech, peak -0.5 dBFS, 0 bytes skipped, "
            "0 damaged records, modified 2026-03-02T08:15:00Z\n");
  EXPECT_EQ(s.info({"empty.spx"}).out,
            "empty.spx: 0 records, 0.00 s, 0.00 s of speech, silent, 0 bytes skipped, 0 damaged "
            "records, modified 2026-03-02T08:15:00Z\n");
  const std::string hiss = s.info({"hiss.spx"}).out;
  EXPECT_NE(hiss.find(" 0.00 s of speech, peak -"), std::string::npos) << hiss;

  // The options of a normal run shape the figures the same way.
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--packet-loss", "10"}, {"--no-enh"}, {"--force-wb"}}) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    args.push_back("default.spx");
    args.push_back("default.spx");  // a second time: each input as a run of its own
    const RunResult r = s.info(args);
    EXPECT_EQ(r.status, 0);
    const Bytes pcm = decode_raw(s.dir, "default.spx", options);
    const int rate = options[0] == "--force-wb" ? 16000 : 8000;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " %.2f s,", static_cast<double>(pcm.size()) / 2 / rate);
    const std::string line = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(r.out, line + line);
    EXPECT_NE(line.find(seconds), std::string::npos) << line << " against" << seconds;
  }
}

TEST(Info, JsonLinesAndInputsThatFail) {
  InfoStreams s;
  write_file(s.dir.path("a\"b\\c.spx"), s.clean.substr(0, 39 * 5));
  write_file(s.dir.path("page.spx"), "<!DOCTYPE html><html>404</html>");
  RunOptions in_dir;
  in_dir.cwd = s.dir.root();
  in_dir.stdin_path = s.dir.path("empty.spx");
  s.dated();
  const RunResult r = run(voxunpack(),
                          {"--info", "--json", "default.spx", "missing.spx", "a\"b\\c.spx",
                           "page.spx", "-", "silence.spx"},
                          in_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "missing.spx: No such file or directory\n"
            "page.spx: Error: page.spx is a web page or XML document, not a voice record stream\n")
      << "every line names its message once";
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << "a line for every input, in order: " << r.out;
  EXPECT_EQ(
      lines[0],
      "{\"file\": \"default.spx\", \"records\": 422, \"seconds\": 8.44, \"speech_seconds\": 6.98, "
      "\"peak_dbfs\": -0.5, \"tones\": [], \"dtmf\": \"\", \"skipped_bytes\": 0, "
      "\"damaged_records\": 0, "
      "\"modified\": \"2026-03-02T08:15:00Z\"}");
  EXPECT_EQ(lines[1],
            "{\"file\": \"missing.spx\", \"error\": \"missing.spx: No such file or directory\"}");
  EXPECT_EQ(lines[2].substr(0, 62),
            "{\"file\": \"a\\\"b\\\\c.spx\", \"records\": 5, \"seconds\": 0.10, \"speech");
  EXPECT_EQ(lines[3],
            "{\"file\": \"page.spx\", \"error\": \"page.spx is a web page or XML document, not a "
            "voice record stream\"}");
  EXPECT_EQ(lines[4],
            "{\"file\": \"-\", \"records\": 0, \"seconds\": 0.00, \"speech_seconds\": 0.00, "
            "\"peak_dbfs\": null, \"tones\": [], \"dtmf\": \"\", "
            "\"skipped_bytes\": 0, \"damaged_records\": 0, \"modified\": null}")
      << "standard input has no time";
  EXPECT_EQ(
      lines[5],
      "{\"file\": \"silence.spx\", \"records\": 51, \"seconds\": 1.02, \"speech_seconds\": 0.00, "
      "\"peak_dbfs\": null, \"tones\": [], \"dtmf\": \"\", \"skipped_bytes\": 0, "
      "\"damaged_records\": 0, "
      "\"modified\": \"2026-03-02T08:15:00Z\"}");
  // Each line is JSON that a parser takes.
  const RunResult parsed =
      run("/usr/bin/python3",
          {"-c",
           "import json, sys\nfor line in sys.argv[1].splitlines(): json.loads(line)\nprint('ok')",
           r.out});
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err;

  const RunResult bad = run(voxunpack(), {"--json", "default.spx", "out.raw"}, in_dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: --json works only with --info or --output-dir\n");
  EXPECT_EQ(access(s.dir.path("out.raw").c_str(), F_OK), -1);
}

TEST(Info, AnyNameGivesJsonThatParsesAndATextLineThatStaysOne) {
  InfoStreams s;
  // Every control character, a quote, a backslash, and bytes that are no UTF-8.
  std::string name;
  // Starts at 1 because a file name cannot hold a zero byte. The range includes the newline, which
  // would split a line of output if it were printed as it is.
  for (int c = 1; c < 0x20; ++c) name += static_cast<char>(c);
  // 0xFF and 0xFE can never occur in UTF-8, while 0xC3 0xA9 is a valid character. So the name
  // tests both replacing bad bytes and keeping good ones next to them.
  name += "\"\\\x7f\xff\xfe\xc3\xa9.spx";
  write_file(s.dir.path(name), s.clean.substr(0, 39 * 5));
  RunOptions in_dir;
  in_dir.cwd = s.dir.root();
  const RunResult json = run(voxunpack(), {"--info", "--json", name, name + ".missing"}, in_dir);
  EXPECT_EQ(json.status, 1);
  // Python's json takes both lines, and "file_hex" gives back the exact bytes.
  const RunResult parsed =
      run("/usr/bin/python3",
          {"-c",
           "import json, sys\n"
           "name = bytes(range(1, 32)) + b'\"\\\\\\x7f\\xff\\xfe\\xc3\\xa9.spx'\n"
           "lines = [json.loads(l) for l in sys.stdin.read().splitlines()]\n"
           "assert bytes.fromhex(lines[0]['file_hex']) == name, lines[0]\n"
           "assert lines[0]['records'] == 5\n"
           "assert bytes.fromhex(lines[1]['file_hex']) == name + b'.missing'\n"
           "assert 'No such file' in lines[1]['error']\n"
           "assert '\\ufffd' in lines[0]['file'] and '\\u00e9' in lines[0]['file']\n"
           "print('ok')"},
          [&] {
            RunOptions o;
            // Runs while the arguments are evaluated, so the file is complete before Python starts
            // and reads it as standard input.
            write_file(s.dir.path("json.out"), json.out);
            o.stdin_path = s.dir.path("json.out");
            return o;
          }());
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err << json.out;

  // The text form quotes the name as GNU ls --quoting-style=shell-escape does: one line, no
  // control character reaches the terminal.
  const RunResult text = run(voxunpack(), {"--info", name}, in_dir);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1) << text.out;
  // A reverse search limited to position 0 tests for a prefix. Control characters appear as octal
  // escapes, so bytes 1 and 2 become \001 and \002.
  EXPECT_EQ(text.out.rfind("$'\\001'$'\\002'", 0), 0u) << text.out;
  // The printable quote and backslash stand in single quotes. 0x7F, 0xFF and 0xFE follow as \177,
  // \377 and \376, and the valid UTF-8 character is left readable inside the next quotes.
  EXPECT_NE(text.out.find("'\"\\'$'\\177'$'\\377'$'\\376''\xc3\xa9.spx': 5 records"),
            std::string::npos)
      << text.out;
  const RunResult one = run(voxunpack(), {"--info", "-"}, [&] {
    RunOptions o;
    write_file(s.dir.path("one.spx"), s.clean.substr(0, 39));
    o.stdin_path = s.dir.path("one.spx");
    return o;
  }());
  // One record takes the singular "record", and standard input is named "-".
  EXPECT_EQ(one.out.substr(0, 12), "-: 1 record,");
}

// 16-bit samples at 8000 Hz: `seconds` of `f(i)`.
template <typename F>
Bytes signal(double seconds, F f) {
  // Calls `f` once for each sample, in rising order, so a function that keeps state between calls,
  // like the noise below, gives the same signal every time.
  Bytes out;
  for (int i = 0; i < static_cast<int>(seconds * 8000); ++i) out += le16(f(i));
  return out;
}

TEST(Info, SpeechSecondsCountSpeechNotLoudness) {
  TempDir dir;
  const Bytes speech = sample_pcm();
  Bytes quiet;
  // 0.0316 is 10^(-30/20), so this is the same speech 30 dB lower.
  for (const int v : samples_of(speech)) quiet += le16(static_cast<int>(std::lround(v * 0.0316)));
  auto sine = [](double hz) {
    // The frequency is captured by value because the inner function is used after the outer one
    // has returned.
    return [hz](int i) { return static_cast<int>(8000 * std::sin(2 * M_PI * hz * i / 8000)); };
  };
  const Bytes tone = signal(5, sine(425));
  // The two sines of a dial tone, each with an amplitude of 5000, add up to at most 10,000 and so
  // stay within 16 bits.
  const Bytes dial = signal(5, [](int i) {
    return static_cast<int>(
        5000 * (std::sin(2 * M_PI * 350 * i / 8000) + std::sin(2 * M_PI * 440 * i / 8000)));
  });
  std::uint32_t seed = 1;
  const Bytes hiss = signal(5, [&seed](int) {
    seed = seed * 1664525 + 1013904223;
    // The top 12 bits of the seed give 0 to 4095, shifted to -2048 to 2047. The high bits are used
    // because the low ones of such a generator repeat after short periods.
    return static_cast<int>(seed >> 20) - 2048;
  });
  const Bytes silence(5 * 8000 * 2, '\0');
  // Each message, and the seconds of speech it holds (negative: at most that).
  const std::vector<std::pair<Bytes, double>> messages = {
      {speech, 0},  {quiet, 0},      {tone, -0.2},       {dial, -0.2},
      {hiss, -0.2}, {silence, -0.2}, {speech + tone, 0}, {speech + dial, 0},
  };
  // Filled in the order of `messages`, so that the checks after the loop can compare by index: 0
  // is the plain speech, 1 the quiet one, 6 and 7 the speech followed by a tone.
  std::vector<double> seconds;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    SCOPED_TRACE(m);
    write_file(dir.path("in.raw"), messages[m].first);
    ASSERT_EQ(run(voxpack(), {"--quiet", dir.path("in.raw"), dir.path("in.spx")}).status, 0);
    const RunResult r = run(voxunpack(), {"--info", "--json", dir.path("in.spx")});
    const std::size_t at = r.out.find("\"speech_seconds\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The key with its quotes, colon and space is 18 characters long, and atof stops at the comma
    // after the number.
    seconds.push_back(std::atof(r.out.c_str() + at + 18));
    // Only the signals without speech carry a limit, stored as -0.2 and turned back to 0.2 here. A
    // 0 means that the figure is judged after the loop.
    if (messages[m].second < 0) {
      EXPECT_LT(seconds.back(), -messages[m].second) << r.out;
    }
  }
  EXPECT_GT(seconds[0], 5.0) << "the sample is mostly speech";
  // A measure that went by loudness would lose most of the quiet speech. The codec and the
  // detector may still shift the figure, so a quarter of it is allowed.
  EXPECT_NEAR(seconds[1], seconds[0], 0.25 * seconds[0]) << "30 dB quieter, the same speech";
  EXPECT_NEAR(seconds[6], seconds[0], 0.3) << "a tone after the speech adds none";
  EXPECT_NEAR(seconds[7], seconds[0], 0.3) << "nor a dial tone";
}

}  // namespace

namespace {

// `seconds` of the sum of `tones` (Hz), at `db` dB below full scale for the whole sum, switched
// on and off in `cadence` (on, off, on, off, ... in seconds, repeated).
Bytes cadenced(const std::vector<double>& tones, const std::vector<double>& cadence, double db,
               double seconds) {
  double period = 0;
  for (const double c : cadence) period += c;
  // Each tone gets an equal share, so the sum cannot exceed the level asked for. At -10 dB the
  // whole is about 10,362, which leaves 5181 for each of two tones.
  const double amplitude = 32768 * std::pow(10, db / 20) / static_cast<double>(tones.size());
  Bytes pcm;
  for (int i = 0; i < static_cast<int>(seconds * 8000); ++i) {
    const double t = i / 8000.0;
    double at = std::fmod(t, period);
    bool on = false;
    // Walks the cadence until the slot that holds the moment is found; even slots are on. With
    // {0.2, 0.2, 0.2, 0.6} and t = 1.7, the period is 1.2 and `at` is 0.5. Taking off two slots
    // leaves 0.1, inside slot 2, so the tone sounds.
    for (std::size_t k = 0; k < cadence.size(); ++k) {
      if (at < cadence[k]) {
        on = k % 2 == 0;
        break;
      }
      at -= cadence[k];
    }
    double v = 0;
    // Uses the time since the start, not since the slot began, so the sines run on beneath the
    // pauses.
    for (const double hz : tones) v += std::sin(2 * M_PI * hz * t);
    pcm += le16(on ? static_cast<int>(v * amplitude) : 0);
  }
  return pcm;
}

// Encodes `pcm`, asks --info about the result and returns its speech figure. The files are
// overwritten on each call, so one directory serves a whole loop.
double speech_seconds(const TempDir& dir, const Bytes& pcm) {
  write_file(dir.path("in.raw"), pcm);
  EXPECT_EQ(run(voxpack(), {"--quiet", dir.path("in.raw"), dir.path("in.spx")}).status, 0);
  const RunResult r = run(voxunpack(), {"--info", "--json", dir.path("in.spx")});
  const std::size_t at = r.out.find("\"speech_seconds\": ");
  EXPECT_NE(at, std::string::npos) << r.out;
  // EXPECT_NE does not end the function, so a missing key has to be handled before it is used as
  // an offset. The -1 is below the limit some callers test, but the test has already failed by
  // then.
  return at == std::string::npos ? -1 : std::atof(r.out.c_str() + at + 18);
}

TEST(Info, BusyCongestionAndRingingTonesAreNoSpeech) {
  TempDir dir;
  // ITU-T E.180's cadences at the frequencies lines use: busy, congestion (reorder), ringing.
  const struct {
    std::vector<double> tones;
    std::vector<double> cadence;
  } cases[] = {
      {{425}, {0.5, 0.5}},           {{480, 620}, {0.5, 0.5}},      {{480, 620}, {0.25, 0.25}},
      {{400}, {0.375, 0.375}},       {{440}, {0.2, 0.2}},           {{450}, {0.75, 0.75}},
      {{425}, {0.2, 0.2, 0.2, 0.6}}, {{400}, {0.4, 0.2, 0.4, 2.0}}, {{425}, {1, 4}},
      {{450}, {1.5, 3.5}},
  };
  for (const auto& c : cases) {
    for (const double db : {-10.0, -30.0}) {
      SCOPED_TRACE(std::to_string(c.tones[0]) + " Hz, " + std::to_string(c.cadence[0]) + " s on, " +
                   std::to_string(db) + " dB");
      EXPECT_LT(speech_seconds(dir, cadenced(c.tones, c.cadence, db, 10)), 0.2);
    }
  }
  // While the sample's speech keeps its figure (6.94 s before the tones were told apart, in
  // 1.2.1), and its -20 and -30 dB copies count within 5 % of it.
  const double full = speech_seconds(dir, sample_pcm());
  EXPECT_NEAR(full, 6.94, 0.05 * 6.94);
  for (const double gain : {0.1, 0.0316}) {
    Bytes scaled;
    for (const int v : samples_of(sample_pcm())) {
      scaled += le16(static_cast<int>(std::lround(v * gain)));
    }
    EXPECT_NEAR(speech_seconds(dir, scaled), full, 0.05 * full) << gain;
  }
}

// `pcm` summarised through the stream: its JSON line.
std::string info_json(const TempDir& dir, const Bytes& pcm) {
  write_file(dir.path("in.raw"), pcm);
  EXPECT_EQ(run(voxpack(), {"--quiet", dir.path("in.raw"), dir.path("in.spx")}).status, 0);
  return run(voxunpack(), {"--info", "--json", dir.path("in.spx")}).out;
}

double json_number(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + key.size() + 4);
}

// Each frequency at `db` dBFS (the sum of them may reach full scale), white noise 30 dB below
// the tone when `noisy`.
Bytes plan_tone(const std::vector<double>& hz, const std::vector<double>& cadence, double db,
                bool noisy, double seconds) {
  Bytes each = cadenced(hz, cadence, db + 20 * std::log10(static_cast<double>(hz.size())), seconds);
  if (!noisy) return each;
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 32768 * std::pow(10, (db - 30) / 20));
  Bytes out;
  for (const int v : samples_of(each))
    out += le16(std::clamp(static_cast<int>(v + noise(random)), -32768, 32767));
  return out;
}

// The tones of the world's tone plans are no speech, and --info names them.
TEST(Info, TonePlansAreNoSpeechAndAreNamed) {
  TempDir dir;
  const struct {
    const char* plan;
    std::vector<double> hz;
    std::vector<double> cadence;  // on, off, ...; {0}: steady
    const char* kind;
  } cases[] = {
      {"North American ringback", {440, 480}, {2, 4}, "ringback"},
      {"North American busy", {480, 620}, {0.5, 0.5}, "busy"},
      {"North American reorder", {480, 620}, {0.25, 0.25}, "reorder"},
      {"North American dial", {350, 440}, {100, 0}, "dial"},
      {"European busy", {425}, {0.5, 0.5}, "busy"},
      {"European ringing", {425}, {1, 4}, "ringback"},
      {"UK ringing", {400, 450}, {0.4, 0.2, 0.4, 2}, "ringback"},
      {"Australian ringing", {400, 425, 450}, {0.4, 0.2, 0.4, 2}, "ringback"},
      {"ringing used elsewhere", {400, 440}, {1, 4}, "ringback"},
  };
  for (const auto& c : cases) {
    for (const double db : {-10.0, -20.0, -30.0}) {
      for (const bool noisy : {false, true}) {
        SCOPED_TRACE(std::string(c.plan) + ", " + std::to_string(db) + " dBFS" +
                     (noisy ? ", line noise" : ""));
        const std::string line = info_json(dir, plan_tone(c.hz, c.cadence, db, noisy, 12));
        EXPECT_LT(json_number(line, "speech_seconds"), 0.2 * 1.2) << line;
        EXPECT_NE(line.find(std::string("{\"kind\": \"") + c.kind + "\""), std::string::npos)
            << line;
      }
    }
  }
  // Special information: three tones in turn, then a second of silence.
  Bytes sit;
  for (int round = 0; round < 6; ++round) {
    for (const double hz : {913.8, 1370.6, 1776.7}) sit += cadenced({hz}, {1, 0}, -20, 0.33);
    sit += Bytes(16000, '\0');
  }
  const std::string line = info_json(dir, sit);
  EXPECT_LT(json_number(line, "speech_seconds"), 0.2) << line;
  EXPECT_NE(line.find("{\"kind\": \"sit\""), std::string::npos) << line;
}

// Key presses: every key of the pad found, in order, at 50 and 100 ms and -10 to -30 dBFS,
// and no speech counted; none found in speech.
TEST(Info, KeysPressedAreReadAndAreNoSpeech) {
  TempDir dir;
  const char* const PAD = "123A456B789C*0#D";
  const double ROW[] = {697, 770, 852, 941};
  const double COLUMN[] = {1209, 1336, 1477, 1633};
  for (const double db : {-10.0, -20.0, -30.0}) {
    for (const double ms : {50.0, 100.0}) {
      SCOPED_TRACE(std::to_string(db) + " dBFS, " + std::to_string(ms) + " ms");
      Bytes pcm(8000, '\0');
      for (int k = 0; k < 16; ++k) {
        pcm += cadenced({ROW[k / 4], COLUMN[k % 4]}, {1, 0}, db + 6, ms / 1000);
        pcm += Bytes(static_cast<std::size_t>(ms * 16), '\0');
      }
      pcm += Bytes(8000, '\0');
      const std::string line = info_json(dir, pcm);
      EXPECT_NE(line.find(std::string("\"dtmf\": \"") + PAD + "\""), std::string::npos) << line;
      EXPECT_LT(json_number(line, "speech_seconds"), 0.2) << line;
    }
  }
  for (const double gain : {1.0, 0.1, 0.0316}) {
    Bytes scaled;
    for (const int v : samples_of(sample_pcm()))
      scaled += le16(static_cast<int>(std::lround(v * gain)));
    const std::string line = info_json(dir, scaled);
    EXPECT_NE(line.find("\"tones\": [], \"dtmf\": \"\""), std::string::npos) << line;
  }
}

// Speech after and before a burst of ringback counts as the speech alone, and the text line
// names the tone after the speech.
TEST(Info, SpeechBesideATonesKeepsItsFigure) {
  TempDir dir;
  const double alone = json_number(info_json(dir, sample_pcm()), "speech_seconds");
  const Bytes ring = plan_tone({440, 480}, {2, 0.5}, -20, false, 2.5);
  const double with_ring =
      json_number(info_json(dir, ring + sample_pcm() + ring), "speech_seconds");
  EXPECT_NEAR(with_ring, alone, 0.05 * alone);
  const RunResult text = run(voxunpack(), {"--info", dir.path("in.spx")});
  EXPECT_NE(text.out.find(" s of speech (ringback tone "), std::string::npos) << text.out;
  // A hang-up of tone alone is set aside by the recipe's --min-speech 0.5: nothing is written.
  write_file(dir.path("busy.raw"), plan_tone({480, 620}, {0.5, 0.5}, -20, true, 10));
  ASSERT_EQ(run(voxpack(), {"--quiet", dir.path("busy.raw"), dir.path("hangup")}).status, 0);
  ASSERT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  const RunResult batch = run(voxunpack(), {"--quiet", "--min-speech", "0.5", "--output-dir",
                                            dir.path("out"), dir.path("hangup")});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_TRUE(entries(dir.path("out")).empty());
}

}  // namespace
