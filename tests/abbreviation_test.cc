// SPDX-License-Identifier: BSD-3-Clause
// Abbreviated long options, as getopt_long resolves them over both programs' tables: a prefix of
// several options that take the same kind of argument means the first of them in the table, and
// is ambiguous only when the options it could mean differ in taking an argument. Every prefix of
// every long name is run and compared, byte for byte, with the run of the option it must mean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program_support.h"

namespace {

struct LongOption {
  const char* name;
  const char* argument;      // the value given to it in the runs, or null for none
  bool value_apart = false;  // its value is the parser's to take: for getopt_long it has none
};

bool takes_argument(const LongOption& o) { return o.argument != nullptr && !o.value_apart; }

// Both tables in their order: the options of the first version, then those added since.
const std::vector<LongOption> ENCODER = {
    {"wideband", nullptr},
    {"ultra-wideband", nullptr},
    {"narrowband", nullptr},
    {"vbr", nullptr},
    {"vbr-max-bitrate", "9000"},
    {"abr", "12000"},
    {"vad", nullptr},
    {"dtx", nullptr},
    {"quality", "3"},
    {"bitrate", "5000"},
    {"nframes", "2"},
    {"comp", "1"},
    {"denoise", nullptr},
    {"agc", nullptr},
    {"skeleton", nullptr},
    {"help", nullptr},
    {"quiet", nullptr},
    {"le", nullptr},
    {"be", nullptr},
    {"8bit", nullptr},
    {"16bit", nullptr},
    {"stereo", nullptr},
    {"rate", "16000"},
    {"version", nullptr},
    {"version-short", nullptr},
    {"comment", "a=b"},
    {"author", "x"},
    {"title", "y"},
    {"tam", nullptr},
    {"level", "-22"},
    {"trim", nullptr},
};

const std::vector<LongOption> DECODER = {
    {"help", nullptr},
    {"quiet", nullptr},
    {"version", nullptr},
    {"version-short", nullptr},
    {"enh", nullptr},
    {"no-enh", nullptr},
    {"pf", nullptr},
    {"no-pf", nullptr},
    {"force-nb", nullptr},
    {"force-wb", nullptr},
    {"force-uwb", nullptr},
    {"rate", "16000"},
    {"mono", nullptr},
    {"stereo", nullptr},
    {"packet-loss", "50"},
    {"wav", nullptr},
    {"info", nullptr},
    {"json", nullptr},
    {"output-dir", "dir"},
    {"skip-existing", nullptr},
    {"force", nullptr},
    {"parents", nullptr},
    {"format", "flac", true},
    {"keep-time", nullptr},
    {"min-speech", "0.5", true},
    {"skip-other", nullptr},
    {"dry-run", nullptr},
    {"recursive", nullptr},
    {"files-from", "list", true},
    {"null", nullptr},
    {"jobs", "2", true},
    {"shard", "0/2", true},
    {"index", "pages", true},
};

// The prefixes that keep the meaning they had before a later option made them ambiguous: the
// program rewrites them before getopt_long sees them.
const std::vector<std::pair<std::string, std::string>> KEPT_DECODER = {{"r", "rate"}};

// What getopt_long makes of "--PREFIX": the option it means, or, when it is ambiguous, null and
// the options its diagnostic lists (the first match and every match that differs from it in
// taking an argument).
const LongOption* resolve(const std::vector<LongOption>& table, const std::string& prefix,
                          std::string& possibilities) {
  for (const LongOption& o : table) {
    if (prefix == o.name) return &o;
  }
  if (&table == &DECODER) {
    for (const auto& [kept, meant] : KEPT_DECODER) {
      if (prefix != kept) continue;
      for (const LongOption& o : table) {
        if (meant == o.name) return &o;
      }
    }
  }
  const LongOption* first = nullptr;
  bool ambiguous = false;
  for (const LongOption& o : table) {
    if (std::string(o.name).compare(0, prefix.size(), prefix) != 0) continue;
    if (first == nullptr) {
      first = &o;
      possibilities = std::string(" '--") + o.name + "'";
    } else if (takes_argument(o) != takes_argument(*first)) {
      ambiguous = true;
      possibilities += std::string(" '--") + o.name + "'";
    }
  }
  return ambiguous ? nullptr : first;
}

// The option as given on the command line, with its value after "=" when it takes one.
std::string given(const std::string& name, const LongOption& o) {
  return "--" + name + (o.argument != nullptr ? std::string("=") + o.argument : "");
}

// One run in a fresh folder that holds the input; its output file is part of the result.
struct Outcome {
  RunResult run;
  Bytes output;
};

Outcome run_in_folder(const std::string& program, const std::string& option,
                      const std::string& input_name, const Bytes& input,
                      const std::string& output_name) {
  TempDir dir;
  write_file(dir.path(input_name), input);
  // One time for every run's input: --info says it.
  const struct timespec times[2] = {{1772439300, 0}, {1772439300, 0}};
  utimensat(AT_FDCWD, dir.path(input_name).c_str(), times, 0);
  RunOptions in_dir;
  in_dir.cwd = dir.root();
  Outcome o{run(program, {option, input_name, output_name}, in_dir), {}};
  o.output = read_file(dir.path(output_name));
  return o;
}

void check_every_prefix(const std::string& program, const std::vector<LongOption>& table,
                        const std::string& input_name, const Bytes& input,
                        const std::string& output_name) {
  const Bytes help = run(program, {"--help"}).out;
  for (const LongOption& o : table) {
    const std::string name = o.name;
    for (std::size_t length = 1; length <= name.size(); ++length) {
      const std::string prefix = name.substr(0, length);
      const std::string option = given(prefix, o);
      SCOPED_TRACE(option);
      std::string possibilities;
      const LongOption* meant = resolve(table, prefix, possibilities);
      const Outcome got = run_in_folder(program, option, input_name, input, output_name);
      if (meant == nullptr) {
        EXPECT_EQ(got.run.status, 1);
        EXPECT_EQ(got.run.out, help);
        EXPECT_EQ(got.run.err, program + ": option '" + option +
                                   "' is ambiguous; possibilities:" + possibilities + "\n");
        continue;
      }
      const Outcome want =
          run_in_folder(program, given(meant->name, o), input_name, input, output_name);
      EXPECT_EQ(got.run.status, want.run.status) << "taken for --" << meant->name;
      EXPECT_EQ(got.run.out, want.run.out) << "taken for --" << meant->name;
      EXPECT_EQ(got.run.err, want.run.err) << "taken for --" << meant->name;
      EXPECT_TRUE(got.output == want.output) << "taken for --" << meant->name;
    }
  }
}

TEST(Abbreviations, TheOnesThatMeanTheFirstOptionOrAreAmbiguous) {
  struct Case {
    const std::vector<LongOption>* table;
    std::string prefix;
    std::string meant;  // the option's name, or the ambiguous diagnostic's list
  };
  const Case cases[] = {
      {&ENCODER, "ver", "version"},
      {&ENCODER, "s", "skeleton"},
      {&ENCODER, "com", "comp"},
      {&ENCODER, "d", "dtx"},
      {&ENCODER, "v", " '--vbr' '--vbr-max-bitrate'"},
      {&ENCODER, "a", " '--abr' '--agc'"},
      {&ENCODER, "t", " '--title' '--tam' '--trim'"},
      {&ENCODER, "l", " '--le' '--level'"},
      {&DECODER, "vers", "version"},
      {&DECODER, "f", "force-nb"},
      {&DECODER, "no", "no-enh"},
      {&DECODER, "s", "stereo"},
      {&DECODER, "p", " '--pf' '--packet-loss'"},
      {&DECODER, "o", "output-dir"},
      {&DECODER, "for", "force-nb"},
      {&DECODER, "form", "format"},
      {&DECODER, "k", "keep-time"},
      {&DECODER, "r", "rate"},
      {&DECODER, "re", "recursive"},
      {&DECODER, "j", "json"},
      {&DECODER, "jo", "jobs"},
      {&DECODER, "fi", "files-from"},
      {&DECODER, "n", "no-enh"},
      {&DECODER, "nu", "null"},
      {&DECODER, "sh", "shard"},
      {&DECODER, "i", "info"},
      {&DECODER, "in", "info"},
      {&DECODER, "inf", "info"},
      {&DECODER, "ind", "index"},
  };
  for (const Case& c : cases) {
    std::string possibilities;
    const LongOption* meant = resolve(*c.table, c.prefix, possibilities);
    EXPECT_EQ(meant != nullptr ? std::string(meant->name) : possibilities, c.meant) << c.prefix;
  }
  // And the programs agree, in their own words.
  const RunResult version = run(voxpack(), {"--ver"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, run(voxpack(), {"--version"}).out);
  EXPECT_EQ(run(voxunpack(), {"--vers"}).out, run(voxunpack(), {"--version"}).out);
  const RunResult v = run(voxpack(), {"--v", "in", "out"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, voxpack() +
                       ": option '--v' is ambiguous; possibilities: '--vbr' '--vbr-max-bitrate'\n");
}

TEST(Abbreviations, EveryPrefixOfEveryEncoderOption) {
  check_every_prefix(voxpack(), ENCODER, "in.raw", tone(1600), "out.spx");
}

TEST(Abbreviations, EveryPrefixOfEveryDecoderOption) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(1600));
  const RunResult encoded = run(voxpack(), {"--quiet", dir.path("in.raw"), "-"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  check_every_prefix(voxunpack(), DECODER, "in.spx", encoded.out, "out.raw");
}

}  // namespace
