// SPDX-License-Identifier: BSD-3-Clause
#include "encoder/encoder_cli.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Calls the encoder's option parser directly, without starting the program, and compares the
// settings it fills in with expected ones. Each case states only what differs from a default
// EncoderSettings. The whole set of fields is compared, so an option that also changes an
// unrelated field fails.
struct Parsed {
  CommandLine command_line;
  EncoderSettings settings;
};

Parsed parse(const std::vector<std::string>& args) {
  // Builds the argument vector with the program's name at index 0, where getopt_long expects it,
  // and the given arguments after it.
  Argv argv("voxpack-hl", args);
  Parsed p;
  p.command_line = parse_encoder_options(argv.argc(), argv.argv(), p.settings);
  return p;
}

TEST(EncoderOptions, SetTheirFields) {
  struct Case {
    std::vector<std::string> args;
    // Applied to freshly made default settings, so an empty function means that the options change
    // no field.
    std::function<void(EncoderSettings&)> expect;
  };
  // Numbers are read leniently: "12000x" gives 12000 and "abc" gives 0. --nframes is held to 1 to
  // 10, so 0 gives 1 and 11 gives 10, while --comp 42 and --abr -5 are kept as given. Of several
  // mode options the last one counts.
  const Case cases[] = {
      {{}, [](EncoderSettings&) {}},
      {{"-n"}, [](EncoderSettings& s) { s.forced_mode = 0; }},
      {{"-n", "-w"}, [](EncoderSettings& s) { s.forced_mode = 1; }},
      {{"-w", "-n"}, [](EncoderSettings& s) { s.forced_mode = 0; }},
      {{"-u"}, [](EncoderSettings& s) { s.forced_mode = 2; }},
      {{"--ultra-wideband", "--narrowband"}, [](EncoderSettings& s) { s.forced_mode = 0; }},
      {{"--quality", "4.5"},
       [](EncoderSettings& s) {
         s.quality = 4;
         s.quality_float = 4.5f;
       }},
      {{"--quality=-1"},
       [](EncoderSettings& s) {
         s.quality = -1;
         s.quality_float = -1.0f;
       }},
      {{"--quality", "abc"},
       [](EncoderSettings& s) {
         s.quality = 0;
         s.quality_float = 0.0f;
       }},
      {{"--qual", "5"},
       [](EncoderSettings& s) {
         // getopt_long accepts any unambiguous beginning of a long option, so --qual stands for
         // --quality.
         s.quality = 5;
         s.quality_float = 5.0f;
       }},
      {{"--quality", "1e1"},
       [](EncoderSettings& s) {
         // The whole number and the fraction are read separately from the same text: the integer
         // reading of "1e1" stops at the "e" and gives 1, the floating one gives 10.
         s.quality = 1;
         s.quality_float = 10.0f;
       }},
      {{"--bitrate", "12000x"}, [](EncoderSettings& s) { s.bitrate = 12000; }},
      {{"--bitrate", "99999999999"},
       [](EncoderSettings& s) { s.bitrate = static_cast<int>(99999999999L); }},
      {{"--vbr", "--vbr-max-bitrate", "20000"},
       [](EncoderSettings& s) {
         s.vbr = true;
         s.vbr_max_bitrate = 20000;
       }},
      {{"--abr", "-5"}, [](EncoderSettings& s) { s.abr = -5; }},
      {{"--vad", "--dtx"},
       [](EncoderSettings& s) {
         s.vad = true;
         s.dtx = true;
       }},
      {{"--nframes", "0"}, [](EncoderSettings& s) { s.nframes = 1; }},
      {{"--nframes", "-3"}, [](EncoderSettings& s) { s.nframes = 1; }},
      {{"--nframes", "abc"}, [](EncoderSettings& s) { s.nframes = 1; }},
      {{"--nframes", "11"}, [](EncoderSettings& s) { s.nframes = 10; }},
      {{"--nframes=7"}, [](EncoderSettings& s) { s.nframes = 7; }},
      {{"--comp", "42"}, [](EncoderSettings& s) { s.complexity = 42; }},
      {{"--denoise", "--agc", "--skeleton", "--quiet", "-V"},
       [](EncoderSettings& s) { s.denoise = s.agc = s.skeleton = s.quiet = s.verbose = true; }},
      {{"--rate", "11025", "--stereo", "--8bit", "--be"},
       [](EncoderSettings& s) {
         // Rate, channels, bits and byte order, where false stands for --be. The flag beside it
         // records that a raw option was given at all, even one that repeats a default, as the
         // next case shows.
         s.raw_format = {11025, 2, 8, false};
         s.raw_format_given = true;
       }},
      {{"--be", "--le", "--8bit", "--16bit"},
       [](EncoderSettings& s) { s.raw_format_given = true; }},
      {{"--comment", "a=b", "--comment", "=", "--author", "x", "--title", "y"},
       [](EncoderSettings&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("in");
    args.push_back("out");
    const Parsed p = parse(args);
    // Index 0 is the program's name and the options fill the places up to c.args.size(), so "in"
    // comes right after them.
    EXPECT_EQ(p.command_line.first_operand, static_cast<int>(c.args.size()) + 1);
    EncoderSettings expected;
    c.expect(expected);
    EXPECT_TRUE(p.settings.fields() == expected.fields());
  }
}

TEST(EncoderOptions, PositionalArgumentsMayFollowAndLeadOptions) {
  // The three words --quality, 3 and -V move to indexes 1 to 3, which puts "in.wav" at 4. A lone
  // "-" counts as an operand, not as an option.
  const Parsed p = parse({"in.wav", "--quality", "3", "-", "-V"});
  EXPECT_EQ(p.command_line.first_operand,
            4);  // getopt_long moves the two positional arguments to the end
  EXPECT_EQ(p.settings.quality, 3);
  EXPECT_TRUE(p.settings.verbose);
}

}  // namespace
