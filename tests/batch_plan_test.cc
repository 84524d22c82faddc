// SPDX-License-Identifier: BSD-3-Clause
// Where --output-dir puts each message, worked out before anything is written.
#include <gtest/gtest.h>

#include "decoder/batch.h"
#include "unit_support.h"

namespace {

// plan_message is called directly, with no files made. A name loses one .spx, in small or capital
// letters, gains .wav, and loses its folders unless `parents` is set. A ".." counts only as a
// whole path component, so a/..b/m is placed.
TEST(BatchPlan, EachMessagesOutputUnderTheFolder) {
  const struct {
    const char* input;
    bool parents;
    std::string path;  // "" when the message cannot be placed
    std::string said;
  } cases[] = {
      {"rec.0.001", false, "out/rec.0.001.wav", ""},
      {"box/mb1/m.SPX", false, "out/m.wav", ""},
      {"box/mb1/m.spx", true, "out/box/mb1/m.wav", ""},
      {"./box//mb1/./m", true, "out/box/mb1/m.wav", ""},
      {"/abs/m.wav", true, "out/abs/m.wav.wav", ""},
      {"m.spx.spx", false, "out/m.spx.wav", ""},
      {"../up/m", true, "",
       "Error: ../up/m has a \"..\" in its path; --parents writes nothing outside out/\n"},
      {"../up/m", false, "out/m.wav", ""},
      {"a/..b/m", true, "out/a/..b/m.wav", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    DecoderSettings settings;
    // The slash at the end is not doubled: out/ and m.spx.spx give out/m.spx.wav.
    settings.output_dir = "out/";
    settings.parents = c.parents;
    MessagePlan plan;
    CollectingReporter said;
    const bool placed = plan_message(settings, c.input, plan, said);
    EXPECT_EQ(placed, !c.path.empty());
    // For a refused message plan.path is left unchecked; the report is what counts.
    if (placed) {
      EXPECT_EQ(plan.path, c.path);
    }
    EXPECT_EQ(said.all(), c.said);
  }
  DecoderSettings settings;
  settings.output_dir = "out";
  MessagePlan plan;
  CollectingReporter said;
  // 5000 characters is more than Linux's PATH_MAX of 4096. The report still gives the name in
  // full.
  const std::string long_name(5000, 'n');
  EXPECT_FALSE(plan_message(settings, long_name.c_str(), plan, said));
  EXPECT_EQ(said.all(), "Error: the output name of " + long_name + " is too long\n");
}

}  // namespace
