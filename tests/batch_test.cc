// SPDX-License-Identifier: BSD-3-Clause
// voxunpack-hl --output-dir: a batch of messages in one process gives exactly what their single
// runs give, refuses clashing outputs, passes over existing ones on request, and goes on past a
// failing input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_support.h"

using namespace std::string_literals;

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct Batch {
  TempDir dir;
  Batch() {
    const Bytes clean = read_file(golden_dir() + "/default.spx");
    EXPECT_EQ(mkdir(dir.path("in").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.path("out").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(dir.path("single").c_str(), 0755), 0);
    write_file(dir.path("in/a.spx"), clean);
    write_file(dir.path("in/rec.0.003"), clean.substr(0, 39 * 100));  // the machine's own names
    write_file(dir.path("in/LOUD.SPX"), clean.substr(39 * 50, 39 * 80));
    // Damage the decoder reports, and junk it passes over.
    write_file(dir.path("in/damaged.spx"), "\x01\x02"s + clean.substr(0, 39 * 30 - 11));
  }
  std::string in(const std::string& name) const { return dir.path("in/" + name); }
};

TEST(Batch, EqualsItsSingleRuns) {
  Batch b;
  const std::vector<std::string> names = {"a.spx", "rec.0.003", "LOUD.SPX", "damaged.spx"};
  const std::vector<std::string> outputs = {"a.wav", "rec.0.003.wav", "LOUD.wav", "damaged.wav"};
  for (const auto& options : std::vector<std::vector<std::string>>{
           {}, {"--packet-loss", "10"}, {"--no-enh", "--stereo"}}) {
    SCOPED_TRACE(joined(options));
    std::vector<std::string> args = options;
    args.push_back("--output-dir");
    args.push_back(b.dir.path("out"));
    for (const auto& n : names) args.push_back(b.in(n));
    const RunResult batch = run(voxunpack(), args);
    EXPECT_EQ(batch.status, 0);

    std::string single_err;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::vector<std::string> single = options;
      single.push_back(b.in(names[i]));
      single.push_back(b.dir.path("single/" + outputs[i]));
      const RunResult r = run(voxunpack(), single);
      EXPECT_EQ(r.status, 0);
      single_err += r.err;
      const Bytes expected = read_file(b.dir.path("single/" + outputs[i]));
      EXPECT_GT(expected.size(), 44u);
      EXPECT_TRUE(read_file(b.dir.path("out/" + outputs[i])) == expected) << outputs[i];
    }
    EXPECT_EQ(batch.err, single_err) << "standard error is the single runs' in order";
    EXPECT_NE(batch.err.find("corrupted stream?"), std::string::npos);
  }
}

TEST(Batch, ClashingOutputsAndStandardInputAreRefusedBeforeAnythingIsWritten) {
  Batch b;
  ASSERT_EQ(mkdir(b.dir.path("in/other").c_str(), 0755), 0);
  write_file(b.dir.path("in/other/a.spx"), read_file(b.in("a.spx")));
  write_file(b.dir.path("in/a.SPX"), read_file(b.in("a.spx")));
  const std::string out = b.dir.path("out");
  struct Case {
    std::vector<std::string> inputs;
    std::string err;
  };
  const Case cases[] = {
      {{b.in("rec.0.003"), b.in("a.spx"), b.dir.path("in/other/a.spx")},
       "Error: " + b.in("a.spx") + " and " + b.dir.path("in/other/a.spx") +
           " would both be written to " + out + "/a.wav\n"},
      {{b.in("a.SPX"), b.in("a.spx")},
       "Error: " + b.in("a.SPX") + " and " + b.in("a.spx") + " would both be written to " + out +
           "/a.wav\n"},
      {{b.in("a.spx"), b.in("a.spx")},
       "Error: " + b.in("a.spx") + " and " + b.in("a.spx") + " would both be written to " + out +
           "/a.wav\n"},
      {{b.in("a.spx"), "-"},
       "Error: --output-dir decodes files: standard input (-) cannot be one of them\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.inputs));
    std::vector<std::string> args = {"--output-dir", out};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(out + "/a.wav") || exists(out + "/rec.0.003.wav")) << "nothing written";
  }

  const RunResult missing = run(voxunpack(), {"--output-dir", b.dir.path("none"), b.in("a.spx")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, b.dir.path("none") + ": No such file or directory\n");
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--skip-existing", b.in("a.spx"), b.dir.path("x.wav")},
            "Error: --skip-existing works only with --output-dir\n"},
           {{"--info", "--output-dir", out, b.in("a.spx")},
            "Error: --info writes no audio: it cannot be combined with --output-dir\n"}}) {
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

TEST(Batch, SkipExistingConvertsOnlyNewMessages) {
  Batch b;
  const std::string out = b.dir.path("out");
  write_file(out + "/a.wav", "converted before");
  const RunResult r =
      run(voxunpack(), {"--skip-existing", "--output-dir", out, b.in("a.spx"), b.in("rec.0.003")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Skipping " + b.in("a.spx") + ": " + out +
                       "/a.wav exists\n"
                       "Decoding 8000 Hz audio using narrowband mode (mono)\n");
  EXPECT_EQ(read_file(out + "/a.wav"), "converted before");
  EXPECT_TRUE(exists(out + "/rec.0.003.wav"));
  const RunResult again = run(voxunpack(), {"--quiet", "--skip-existing", "--output-dir", out,
                                            b.in("a.spx"), b.in("rec.0.003")});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "") << "said only without --quiet";
}

TEST(Batch, AFailingInputIsReportedAndTheRunGoesOn) {
  Batch b;
  const std::string out = b.dir.path("out");
  write_file(b.in("page.spx"), "<html>502 Bad Gateway</html>");
  ASSERT_EQ(mkdir(b.in("folder.spx").c_str(), 0755), 0);
  write_file(out + "/folder.wav", "an earlier output");
  const RunResult r =
      run(voxunpack(), {"--quiet", "--output-dir", out, b.in("a.spx"), b.in("missing.spx"),
                        b.in("page.spx"), b.in("folder.spx"), b.in("rec.0.003")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, b.in("missing.spx") +
                       ": No such file or directory\n"
                       "Error: " +
                       b.in("page.spx") +
                       " is a web page or XML document, not a voice record stream\n"
                       "Error: cannot read " +
                       b.in("folder.spx") + ": Is a directory\n");
  EXPECT_TRUE(exists(out + "/a.wav"));
  EXPECT_TRUE(exists(out + "/rec.0.003.wav")) << "the inputs after the failures are decoded";
  EXPECT_FALSE(exists(out + "/missing.wav"));
  EXPECT_FALSE(exists(out + "/page.wav"));
  EXPECT_FALSE(exists(out + "/folder.wav")) << "a failed input's output is removed";
}

}  // namespace
