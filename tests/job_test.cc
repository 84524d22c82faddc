// SPDX-License-Identifier: BSD-3-Clause
// A batch that accounts for every message: a JSON record each, the totals, runs that overlap
// over one folder, and lines of parallel runs that never tear. The real program on real files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "program_support.h"

namespace {

// Feeds folders of encoded sample recordings to the program and checks what a caller can see: exit
// status, JSON records on standard output, text on standard error, and the files left in the
// output folder. Each test builds a Folder, writes inputs into its "in" half, hands a list of
// paths to run, and reads the result back. The records are split by lines_of and compared by
// index, so the order of the paths in the argument list matters. Where lines could be malformed,
// expect_json_lines passes the whole output to Python as well.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // On a last line without a newline, end is npos, so the length is huge and substr stops at the
    // end of the text. "a\nb" and "a\nb\n" both give two lines, and empty text gives none.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Whether every line of `text` is a JSON object that Python's parser takes.
void expect_json_lines(const std::string& text) {
  // The text goes through a file given as standard input. A line that does not parse raises in
  // Python before the print, so "ok" is missing. Empty text passes too, so callers check the
  // number of lines themselves.
  TempDir dir;
  write_file(dir.path("lines"), text);
  RunOptions from_file;
  from_file.stdin_path = dir.path("lines");
  const RunResult parsed = run(
      "/usr/bin/python3",
      {"-c", "import json, sys\nfor line in sys.stdin: json.loads(line)\nprint('ok')"}, from_file);
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err << text.substr(0, 2000);
}

// A fresh pair of "in" and "out" folders for one test, with one encoded sample that the test
// copies under as many names as it needs. The constructor uses EXPECT because the ASSERT macros
// return from the function, which a constructor does not allow.
struct Folder {
  TempDir dir;
  Bytes stream = encode_file(sample_wav());
  std::string in(const std::string& name) const { return dir.path("in/" + name); }
  Folder() {
    EXPECT_EQ(mkdir(dir.path("in").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
  }
};

// A small filesystem of its own, full after a few kilobytes; unmounted at the end.
struct SmallDisk {
  std::string path;
  bool mounted = false;
  explicit SmallDisk(std::string at) : path(std::move(at)) {
    mkdir(path.c_str(), 0755);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

// A failure says whether trying again may help, and so does the batch's exit status: 75
// (EX_TEMPFAIL) when every failure may pass, 1 when one cannot, as a single run keeps 1.
TEST(Job, FailuresSayWhetherTryingAgainCanHelp) {
  Folder f;
  SmallDisk disk(f.dir.path("full"));
  if (!disk.mounted) GTEST_SKIP() << "mounting a small tmpfs needs root (CAP_SYS_ADMIN)";
  write_file(f.in("a.spx"), f.stream);  // 135 KB of WAV: more than the disk holds
  write_file(f.in("page.spx"), "<!DOCTYPE html><html>404</html>");
  const RunResult full = run(voxunpack(), {"--json", "--output-dir", disk.path, f.in("a.spx")});
  EXPECT_EQ(full.status, 75) << full.err;
  EXPECT_NE(full.out.find("No space left on device\", \"retry\": true}"), std::string::npos)
      << full.out;
  EXPECT_TRUE(entries(disk.path).empty()) << "no temporary file left";

  const RunResult both =
      run(voxunpack(), {"--json", "--output-dir", disk.path, f.in("a.spx"), f.in("page.spx")});
  EXPECT_EQ(both.status, 1) << "not a message: no later try helps";
  EXPECT_NE(both.out.find("not a voice record stream\", \"retry\": false}"), std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("\"retry\": true}"), std::string::npos) << both.out;

  // A single run keeps the first version's status.
  const RunResult single = run(voxunpack(), {"--quiet", f.in("a.spx"), disk.path + "/a.wav"});
  EXPECT_EQ(single.status, 1) << single.err;
}

TEST(Job, ARecordForEveryMessageAndTheTotals) {
  Folder f;
  for (const char* name : {"a.spx", "b.spx", "c.spx"}) write_file(f.in(name), f.stream);
  ASSERT_EQ(mkdir(f.dir.path("in/box").c_str(), 0755), 0);
  write_file(f.in("box/a.spx"), f.stream);  // the same output as a.spx
  write_file(f.in("page.spx"), "<!DOCTYPE html><html>404</html>");
  // b's output is whole already; c's is not.
  ASSERT_EQ(run(voxunpack(), {"--quiet", f.in("b.spx"), f.dir.path("out/b.wav")}).status, 0);
  write_file(f.dir.path("out/c.wav"), "cut");
  const RunResult r =
      run(voxunpack(),
          {"--json", "--skip-existing", "--output-dir", f.dir.path("out"), f.in("a.spx"),
           f.in("b.spx"), f.in("c.spx"), f.in("box/a.spx"), f.in("page.spx"), f.in("missing.spx")});
  EXPECT_EQ(r.status, 1);
  expect_json_lines(r.out);
  const std::vector<std::string> records = lines_of(r.out);
  ASSERT_EQ(records.size(), 6u) << r.out;
  const std::string a = f.in("a.spx");
  EXPECT_EQ(records[0], "{\"file\": \"" + a +
                            "\", \"records\": 422, \"seconds\": 8.44, \"skipped_bytes\": 0, "
                            "\"damaged_records\": 0, \"output\": \"" +
                            f.dir.path("out/a.wav") + "\", \"status\": \"converted\"}");
  EXPECT_EQ(records[1], "{\"file\": \"" + f.in("b.spx") + "\", \"output\": \"" +
                            f.dir.path("out/b.wav") +
                            "\", \"status\": \"skipped\", \"reason\": \"whole\"}");
  EXPECT_NE(records[2].find("\"status\": \"converted\""), std::string::npos) << "made again";
  EXPECT_EQ(records[3], "{\"file\": \"" + f.in("box/a.spx") + "\", \"output\": \"" +
                            f.dir.path("out/a.wav") + "\", \"status\": \"failed\", \"error\": \"" +
                            a + " and " + f.in("box/a.spx") + " would both be written to " +
                            f.dir.path("out/a.wav") +
                            " (--parents keeps their folders apart)\", \"retry\": false}");
  EXPECT_NE(records[4].find(
                "\"status\": \"failed\", \"error\": \"" + f.in("page.spx") +
                " is a web page or XML document, not a voice record stream\", \"retry\": false}"),
            std::string::npos)
      << records[4];
  EXPECT_NE(records[5].find("\"status\": \"failed\", \"error\": \"" + f.in("missing.spx") +
                            ": No such file or directory\", \"retry\": false}"),
            std::string::npos)
      << records[5];
  // The text lines on standard error stay, and end with the totals.
  const std::vector<std::string> said = lines_of(r.err);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "voxunpack-hl: 2 converted, 1 skipped, 3 failed");
  EXPECT_NE(r.err.find(f.in("b.spx") + ": skipped: "), std::string::npos);

  // One input, or --quiet: no totals.
  const RunResult one = run(voxunpack(), {"--force", "--output-dir", f.dir.path("out"), a});
  EXPECT_EQ(lines_of(one.err).back().rfind(a + ": Decoding", 0), 0u) << one.err;
  const RunResult quiet =
      run(voxunpack(), {"--quiet", "--force", "--output-dir", f.dir.path("out"), a, a});
  EXPECT_EQ(quiet.err.find("voxunpack-hl:"), std::string::npos);
}

TEST(Job, OverlappingRunsOfTheRecipeAgreeOnEveryOutput) {
  Folder f;
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "m" + std::to_string(i);
    write_file(f.in(name), f.stream);
    inputs.push_back(f.in(name));
  }
  // The reference is made by one run with nothing beside it, and outside "out", so that it is not
  // counted among the outputs below.
  ASSERT_EQ(run(voxunpack(), {"--quiet", inputs[0], f.dir.path("expected.wav")}).status, 0);
  const Bytes expected = read_file(f.dir.path("expected.wav"));
  for (const char* how : {"--skip-existing", "--force"}) {
    SCOPED_TRACE(how);
    for (int trial = 0; trial < 3; ++trial) {
      // Each trial starts from an empty folder; otherwise, after the first one, --skip-existing
      // would find everything whole and the two runs would have nothing to race for.
      for (const std::string& name : entries(f.dir.path("out"))) {
        unlink(f.dir.path("out/" + name).c_str());
      }
      std::vector<std::string> args = {"--quiet", how, "--output-dir", f.dir.path("out")};
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult results[2];
      // Each thread stores into its own element of results, and both are read only after the join,
      // so no lock is needed.
      std::thread second([&] { results[1] = run(voxunpack(), args); });
      results[0] = run(voxunpack(), args);
      second.join();
      for (const RunResult& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no line but those of real failures";
      }
      const std::set<std::string> outputs = entries(f.dir.path("out"));
      // 40 inputs must leave exactly 40 names: more would be leftovers, fewer a lost output.
      EXPECT_EQ(outputs.size(), inputs.size()) << "no temporary file left";
      for (const std::string& name : outputs) {
        // The comparison sits inside EXPECT_TRUE so that a mismatch prints the file's name instead
        // of two whole recordings.
        EXPECT_TRUE(read_file(f.dir.path("out/" + name)) == expected) << name;
      }
    }
  }
}

TEST(Job, LinesOfParallelRunsOnOnePipeNeverTear) {
  Folder f;
  // Names long enough that a line is more than a pipe takes at once.
  std::string folder = f.dir.path("in");
  for (int depth = 0; depth < 19; ++depth) {
    folder += "/" + std::string(200, static_cast<char>('a' + depth));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    // Half of them not UTF-8: their records carry the name in hex too, up to 12 KiB a line.
    const std::string odd = i % 2 == 0 ? "\xff" : "";
    inputs.push_back(folder + "/" + std::string(150, 'm') + odd + std::to_string(i));
    write_file(inputs.back(), f.stream.substr(0, 39 * 50));
  }
  // Twelve runs on one pipe that a slow reader drains in small pieces: writers block part way
  // through a long line, and the pipe takes the rest of it in pieces.
  const std::string slow_reader =
      "/usr/bin/python3 -c 'import sys, time\n"
      "while True:\n"
      "    b = sys.stdin.buffer.raw.read(700)\n"
      "    if not b: break\n"
      "    sys.stdout.buffer.write(b)\n"
      "    time.sleep(0.0003)'";
  std::string script = "for p in 1 2 3 4 5 6 7 8 9 10 11 12; do \"$0\" --info --json";
  for (std::size_t i = 0; i < inputs.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
  script += " & done | " + slow_reader;
  std::vector<std::string> args = {"-c", script, voxunpack()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult r = run("/bin/sh", args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  EXPECT_EQ(lines.size(), 12 * inputs.size());
  EXPECT_GT(lines[0].size(), 4096u);
  // Each line whole: the very line that a run alone gives.
  std::vector<std::string> one = {"--info", "--json"};
  one.insert(one.end(), inputs.begin(), inputs.end());
  const RunResult alone = run(voxunpack(), one);
  std::vector<std::string> want;
  for (int p = 0; p < 12; ++p) {
    for (const std::string& line : lines_of(alone.out)) want.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(lines == want) << "torn lines";
  EXPECT_GT(want.back().size(), 12000u);
  expect_json_lines(r.out);
}

}  // namespace

namespace {

// Ten seconds of a busy tone (425 Hz, 0.5 s on and off): a hang-up message.
Bytes busy_tone() {
  Bytes pcm;
  for (int i = 0; i < 80000; ++i) {
    // 4000 samples at 8000 Hz are half a second: samples 0 to 3999 sound, 4000 to 7999 are silent,
    // and so on for 80000 samples.
    const bool on = (i / 4000) % 2 == 0;
    pcm += le16(on ? static_cast<int>(8000 * std::sin(2 * M_PI * 425 * i / 8000.0)) : 0);
  }
  return pcm;
}

TEST(Job, HangUpsAndForeignFilesAreSetAsideWithoutFailing) {
  Folder f;
  write_file(f.dir.path("busy.raw"), busy_tone());
  write_file(f.in("hangup"), encode_file(f.dir.path("busy.raw"), {"--quiet"}));
  write_file(f.in("speech"), f.stream);
  write_file(f.in("settings.wav"), wav_file(1, 8000, 16, tone(800)));
  write_file(f.in("notes.txt"), "call back Tuesday\n");
  const std::vector<std::string> inputs = {f.in("hangup"), f.in("speech"), f.in("settings.wav"),
                                           f.in("notes.txt")};
  std::vector<std::string> args = {"--json",       "--min-speech", "1",
                                   "--skip-other", "--output-dir", f.dir.path("out")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult r = run(voxunpack(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> records = lines_of(r.out);
  ASSERT_EQ(records.size(), 4u) << r.out;
  EXPECT_NE(
      records[0].find(
          "\"speech_seconds\": 0.00, \"tones\": [{\"kind\": \"busy\", \"seconds\": 5.4}], "
          "\"dtmf\": \"\", \"output\": \"" +
          f.dir.path("out/hangup.wav") + "\", \"status\": \"skipped\", \"reason\": \"empty\"}"),
      std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find("\"status\": \"converted\""), std::string::npos) << records[1];
  for (int i : {2, 3}) {
    EXPECT_NE(records[static_cast<std::size_t>(i)].find(
                  "\"status\": \"skipped\", \"reason\": \"not a message\"}"),
              std::string::npos)
        << records[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(entries(f.dir.path("out")), std::set<std::string>{"speech.wav"}) << "nothing else";
  EXPECT_EQ(lines_of(r.err).back(), "voxunpack-hl: 1 converted, 3 skipped");
  EXPECT_EQ(r.err.find("skipped:"), std::string::npos) << "said only with -V";

  args.insert(args.begin(), {"-V", "--force"});
  const RunResult verbose = run(voxunpack(), args);
  EXPECT_NE(verbose.err.find(f.in("hangup") + ": skipped: 0.00 s of speech, under 1.00 s\n"),
            std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find(f.in("notes.txt") + ": skipped: it is text\n"), std::string::npos);
  // Without --skip-other a foreign file still fails the run.
  const RunResult strict = run(
      voxunpack(), {"--quiet", "--force", "--output-dir", f.dir.path("out"), f.in("notes.txt")});
  EXPECT_EQ(strict.status, 1);
}

// A dry run with --min-speech measures the speech as the real run does and says which
// messages it sets aside; its records hold no figure it did not measure. --parents makes no
// folder for a message that places no output.
TEST(Job, ADryRunWithMinSpeechSetsAsideWhatTheRealRunDoes) {
  Folder f;
  write_file(f.dir.path("busy.raw"), busy_tone());
  ASSERT_EQ(mkdir(f.in("box").c_str(), 0755), 0);
  write_file(f.in("box/hangup"), encode_file(f.dir.path("busy.raw"), {"--quiet"}));
  write_file(f.in("speech"), f.stream);
  RunOptions at;
  at.cwd = f.dir.root();
  std::vector<std::string> args = {"--json",       "--parents", "--min-speech",  "1",
                                   "--output-dir", "out",       "in/box/hangup", "in/speech"};
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "--dry-run");
  const RunResult plan = run(voxunpack(), dry, at);
  const RunResult real = run(voxunpack(), args, at);
  const std::vector<std::string> foreseen = lines_of(plan.out);
  const std::vector<std::string> done = lines_of(real.out);
  ASSERT_EQ(foreseen.size(), 2u) << plan.out;
  EXPECT_NE(
      foreseen[0].find("\"speech_seconds\": 0.00, \"tones\": [{\"kind\": \"busy\", \"seconds\": "
                       "5.4}], \"dtmf\": \"\", \"output\": \"out/in/box/hangup.wav\", "
                       "\"status\": \"skipped\", \"reason\": \"empty\", \"dry_run\": true}"),
      std::string::npos)
      << foreseen[0];
  EXPECT_NE(done[0].find("\"status\": \"skipped\", \"reason\": \"empty\""), std::string::npos);
  EXPECT_EQ(foreseen[1].find("\"records\""), std::string::npos) << "nothing measured to say";
  EXPECT_NE(foreseen[1].find("\"status\": \"converted\""), std::string::npos) << foreseen[1];
  EXPECT_EQ(entries(f.dir.path("out")), std::set<std::string>{"in"});
  EXPECT_EQ(entries(f.dir.path("out/in")), std::set<std::string>{"speech.wav"}) << "no box/";
  dry.erase(dry.begin() + 1);  // --json: the text lines
  const RunResult text = run(voxunpack(), dry, at);
  EXPECT_EQ(lines_of(text.out)[0], "skip in/box/hangup: empty (0.00 s of speech, under 1.00 s)");
}

// With --json standard output is a log: a mistyped option leaves one JSON line there, and
// getopt's diagnostic and the help go to standard error, so that jq reads the log on.
TEST(Job, AMistypedOptionLeavesTheJsonLogOneLine) {
  Folder f;
  write_file(f.in("m"), f.stream);
  const std::string program = voxunpack() + ": ";
  const struct {
    std::vector<std::string> args;
    std::string error;
    bool help;  // the first version prints the help after this error
  } cases[] = {
      {{"--json", "--min-speach", "0.5"}, program + "unrecognized option '--min-speach'", true},
      {{"-q", "--js"}, program + "invalid option -- 'q'", true},
      {{"--jso", "--min-speech", "x"}, "--min-speech takes seconds (0 or more), not x", false},
      {{"--json", "--format"}, program + "option '--format' requires an argument", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {f.in("m"), "--output-dir", f.dir.path("out")});
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"error\": \"" + c.error + "\", \"status\": \"failed\"}\n");
    EXPECT_EQ(r.err.find("Usage: voxunpack-hl") != std::string::npos, c.help)
        << "the help on stderr";
    expect_json_lines(r.out);
  }
  // Without --json, and after "--", the help stays on standard output as the first version has
  // it.
  const RunResult plain = run(voxunpack(), {"--min-speach", "0.5", f.in("m"), "x.wav"});
  EXPECT_NE(plain.out.find("Usage: voxunpack-hl"), std::string::npos);
  const RunResult help = run(voxunpack(), {"--json", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: voxunpack-hl"), std::string::npos);
}

TEST(Job, ADryRunSaysWhatTheRunDoesAndDoesNothing) {
  Folder f;
  for (const char* name : {"new.spx", "whole.spx", "cut.spx"}) write_file(f.in(name), f.stream);
  ASSERT_EQ(mkdir(f.dir.path("in/box").c_str(), 0755), 0);
  write_file(f.in("box/new.spx"), f.stream);
  write_file(f.in("page.spx"), "<html><body>404</body></html>");
  ASSERT_EQ(run(voxunpack(), {"--quiet", f.in("whole.spx"), f.dir.path("out/whole.wav")}).status,
            0);
  write_file(f.dir.path("out/cut.wav"), "cut");
  const std::vector<std::string> inputs = {f.in("new.spx"), f.in("whole.spx"), f.in("cut.spx"),
                                           f.in("box/new.spx"), f.in("page.spx")};
  std::vector<std::string> args = {"--skip-existing", "--output-dir", f.dir.path("out")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "--dry-run");
  // Holds cut.wav and whole.wav, the two outputs put there beforehand.
  const std::set<std::string> before = entries(f.dir.path("out"));
  const RunResult plan = run(voxunpack(), dry);
  EXPECT_EQ(entries(f.dir.path("out")), before) << "nothing written";
  const std::string out = f.dir.path("out");
  // One line for each input in the order given, with a different verb for an output that is
  // missing, whole or cut, and "fail" for a clash or a foreign file.
  EXPECT_EQ(plan.out, "convert " + f.in("new.spx") + " to " + out + "/new.wav\n" + "skip " +
                          f.in("whole.spx") + ": " + out + "/whole.wav is whole\n" + "redo " +
                          f.in("cut.spx") + ": " + out + "/cut.wav is cut short or older\n" +
                          "fail " + f.in("box/new.spx") + ": clash with " + f.in("new.spx") +
                          " at " + out + "/new.wav (--parents keeps their folders apart)\n" +
                          "fail " + f.in("page.spx") +
                          ": not a message by its first bytes (a web page or XML document)\n");
  EXPECT_EQ(plan.err, "");
  // The real run does what the dry run said, with its exit status.
  dry.insert(dry.begin(), "--json");
  // This has to come before the real run, which creates new.wav and repairs cut.wav; a plan made
  // afterwards would skip both.
  const RunResult dry_records = run(voxunpack(), dry);
  args.insert(args.begin(), "--json");
  const RunResult real = run(voxunpack(), args);
  EXPECT_EQ(plan.status, real.status);
  EXPECT_EQ(dry_records.status, real.status);
  const std::vector<std::string> foreseen = lines_of(dry_records.out);
  const std::vector<std::string> done = lines_of(real.out);
  ASSERT_EQ(foreseen.size(), done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    // Cuts out the key and its value up to the next comma or brace, for example "status":
    // "failed". A record without a status makes substr throw, which fails the test.
    const auto status = [](const std::string& record) {
      const std::size_t at = record.find("\"status\": ");
      return record.substr(at, record.find_first_of(",}", at) - at);
    };
    EXPECT_EQ(status(foreseen[i]), status(done[i])) << done[i];
    EXPECT_NE(foreseen[i].find("\"dry_run\": true"), std::string::npos);
  }
}

}  // namespace
