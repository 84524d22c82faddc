// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/decoder_cli.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit_support.h"

namespace {

// Parses short decoder command lines and checks the settings, the messages and the index of the
// first operand. A case holds its options and a function that edits default settings into the
// expected ones. All of fields() is compared, so an option that also disturbs another setting
// fails.
TEST(DecoderOptions, SetTheirFields) {
  struct Case {
    std::vector<std::string> args;
    // An empty function means that the options leave the defaults in place, as when --enh undoes
    // --no-enh.
    std::function<void(DecoderSettings&)> expect;
    const char* stderr_text;
  };
  // Of options that contradict each other the last wins, text that isn't a number reads as 0, and
  // a repeated --pf repeats its notice.
  const Case cases[] = {
      {{}, [](DecoderSettings&) {}, ""},
      {{"--no-enh"}, [](DecoderSettings& s) { s.enhancement = 0; }, ""},
      {{"--no-enh", "--enh"}, [](DecoderSettings&) {}, ""},
      {{"--no-pf"},
       [](DecoderSettings& s) { s.enhancement = 0; },
       "--no-pf is deprecated, use --no-enh instead\n"},
      {{"--no-enh", "--pf", "--pf"},
       [](DecoderSettings&) {},
       "--pf is deprecated, use --enh instead\n--pf is deprecated, use --enh instead\n"},
      {{"--force-wb"}, [](DecoderSettings& s) { s.forced_mode = 1; }, ""},
      {{"--force-uwb", "--force-nb"}, [](DecoderSettings& s) { s.forced_mode = 0; }, ""},
      {{"--stereo"}, [](DecoderSettings& s) { s.channels = 2; }, ""},
      {{"--stereo", "--mono"}, [](DecoderSettings& s) { s.channels = 1; }, ""},
      {{"--mono", "--stereo"}, [](DecoderSettings& s) { s.channels = 2; }, ""},
      {{"--rate", "44100"}, [](DecoderSettings& s) { s.rate = 44100; }, ""},
      {{"--rate=abc"}, [](DecoderSettings& s) { s.rate = 0; }, ""},
      {{"--packet-loss", "12.5"}, [](DecoderSettings& s) { s.packet_loss = 12.5f; }, ""},
      {{"--pack", "5"}, [](DecoderSettings& s) { s.packet_loss = 5.0f; }, ""},
      {{"--packet-loss", "abc"}, [](DecoderSettings& s) { s.packet_loss = 0.0f; }, ""},
      {{"--quiet", "-V"}, [](DecoderSettings& s) { s.quiet = s.verbose = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("in.spx");
    Argv argv("voxunpack-hl", args);
    DecoderSettings got;
    // Has to exist before the parser runs, to catch what it reports.
    ReportCapture report;
    const CommandLine command_line = parse_decoder_options(argv.argc(), argv.argv(), got);
    const std::string err = report.text();
    // The program's name takes index 0, so the operand appended last sits at args.size(): for
    // "--rate 44100 in.spx" that is 3.
    EXPECT_EQ(command_line.first_operand, static_cast<int>(args.size()));
    DecoderSettings expected;
    c.expect(expected);
    EXPECT_TRUE(got.fields() == expected.fields());
    EXPECT_EQ(err, c.stderr_text);
  }
}

}  // namespace
