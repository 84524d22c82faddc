#include "decoder/decoder_cli.h"

#include <functional>
#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool same(const DecoderSettings& a, const DecoderSettings& b) {
  return a.enhancement == b.enhancement && a.forced_mode == b.forced_mode &&
         a.channels == b.channels && a.rate == b.rate && a.packet_loss == b.packet_loss &&
         a.frames_per_record == b.frames_per_record && a.quiet == b.quiet && a.verbose == b.verbose;
}

TEST(DecoderOptions, SetTheirFields) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(DecoderSettings&)> expect;
    const char* stderr_text;
  };
  const Case cases[] = {
      {{}, [](DecoderSettings&) {}, ""},
      {{"--no-enh"}, [](DecoderSettings& s) { s.enhancement = 0; }, ""},
      {{"--no-enh", "--enh"}, [](DecoderSettings&) {}, ""},
      {{"--no-pf"}, [](DecoderSettings& s) { s.enhancement = 0; }, "--no-pf is deprecated, use --no-enh instead\n"},
      {{"--no-enh", "--pf", "--pf"}, [](DecoderSettings&) {},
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
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "voxunpack-hl");
    args.push_back("in.spx");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;
    DecoderSettings got;
    int status = -1;
    CaptureStderr();
    const int first = parse_decoder_options(static_cast<int>(args.size()), argv.data(), got, status);
    const std::string err = GetCapturedStderr();
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(first, static_cast<int>(args.size()) - 1) << shown;
    DecoderSettings expected;
    c.expect(expected);
    EXPECT_TRUE(same(got, expected)) << shown;
    EXPECT_EQ(err, c.stderr_text) << shown;
  }
}

}  // namespace
