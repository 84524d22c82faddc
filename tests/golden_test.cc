// SPDX-License-Identifier: BSD-3-Clause
// Known-good streams and decoded audio, frozen byte for byte in tests/golden. A change to any of
// them is a change to what users get (see tests/golden/README.md).
#include <gtest/gtest.h>

#include <cstdlib>

#include "program_support.h"

namespace {

std::string golden_path(const std::string& name) { return golden_dir() + "/" + name; }

bool regenerating() {
  const char* v = std::getenv("VOX_REGENERATE_GOLDEN");
  return v != nullptr && v[0] == '1';
}

// What a golden file holds, for naming where a difference lies.
enum class Content { records, pcm_frames };

// Where two byte strings first differ, as a byte offset and the unit (a record of the stream, or
// a 20 ms frame of 8000 Hz mono PCM after `skip` header bytes) that holds it in `expected`.
std::string first_difference(const Bytes& expected, const Bytes& actual, Content content,
                             std::size_t skip = 0) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::string where = "byte " + std::to_string(at);
  if (content == Content::records) {
    std::size_t record = 0, start = 0;
    while (start < expected.size()) {
      const std::size_t next = start + 1 + static_cast<unsigned char>(expected[start]);
      if (at < next) break;
      start = next;
      ++record;
    }
    where += " (record " + std::to_string(record) + ", which starts at byte " +
             std::to_string(start) + ")";
  } else if (at >= skip) {
    where += " (frame " + std::to_string((at - skip) / 320) + ")";
  }
  return where + "; expected " + std::to_string(expected.size()) + " bytes, got " +
         std::to_string(actual.size());
}

// Compares `actual` with the golden file `name`, or writes it when regenerating.
void check_golden(const std::string& name, const Bytes& actual, Content content,
                  std::size_t skip = 0) {
  if (regenerating()) {
    write_file(golden_path(name), actual);
    return;
  }
  const Bytes expected = read_file(golden_path(name));
  ASSERT_FALSE(expected.empty()) << name << " is missing";
  EXPECT_TRUE(actual == expected) << name << " differs at "
                                  << first_difference(expected, actual, content, skip);
}

// The sample with each sample repeated `times` times: the same speech at a multiple of 8000 Hz.
Bytes stretched(const Bytes& pcm, int times) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    for (int t = 0; t < times; ++t) out += pcm.substr(i, 2);
  }
  return out;
}

// Left the sample, right the sample at half level and one frame late: real stereo information.
Bytes stereo_of(const Bytes& pcm) {
  Bytes out;
  const std::vector<int> v = samples_of(pcm);
  for (std::size_t i = 0; i < v.size(); ++i)
    out += le16(v[i]) + le16(i >= 160 ? v[i - 160] / 2 : 0);
  return out;
}

TEST(Golden, EncoderStreams) {
  TempDir dir;
  const Bytes pcm = sample_pcm();
  write_file(dir.path("stereo.raw"), stereo_of(pcm));
  write_file(dir.path("16k.raw"), stretched(pcm, 2));
  write_file(dir.path("32k.raw"), stretched(pcm, 4));
  struct Case {
    std::string golden;
    std::string input;
    std::vector<std::string> options;
  };
  const std::string wav = sample_wav();
  const Case cases[] = {
      {"default.spx", wav, {}},
      {"comp2.spx", wav, {"--comp", "2"}},
      // The bit-rate request comes after the quality request and prevails: the same stream.
      {"bitrate15000.spx", wav, {"--bitrate", "15000"}},
      {"bitrate15000.spx", wav, {"--quality", "2", "--bitrate", "15000"}},
      {"quality2.spx", wav, {"--quality", "2"}},
      {"vad-dtx.spx", wav, {"--vad", "--dtx"}},
      {"vbr-quality4.spx", wav, {"--vbr", "--quality", "4"}},
      {"abr9000.spx", wav, {"--abr", "9000"}},
      {"denoise.spx", wav, {"--denoise"}},
      {"agc.spx", wav, {"--agc"}},
      {"stereo.spx", dir.path("stereo.raw"), {"--stereo"}},
      {"wideband.spx", dir.path("16k.raw"), {"-w"}},
      {"ultra-wideband.spx", dir.path("32k.raw"), {"-u"}},
      {"nframes3.spx", wav, {"--nframes", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    check_golden(c.golden, encode_file(c.input, c.options), Content::records);
  }
}

TEST(Golden, DecodedDefaultStream) {
  TempDir dir;
  const std::string spx = golden_path("default.spx");
  struct Case {
    std::string golden;
    std::vector<std::string> options;
    std::string out;
  };
  // Raw output is the WAV's samples: each golden file checks both forms.
  const Case cases[] = {
      {"default.wav", {}, "out.wav"},
      {"default-no-enh.wav", {"--no-enh"}, "out.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    std::vector<std::string> args = c.options;
    args.push_back(spx);
    args.push_back(dir.path(c.out));
    const RunResult r = run(voxunpack(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes wav = read_file(dir.path(c.out));
    check_golden(c.golden, wav, Content::pcm_frames, 44);
    if (regenerating()) continue;

    args.back() = dir.path("out.raw");
    EXPECT_EQ(run(voxunpack(), args).status, 0);
    const Bytes expected = read_file(golden_path(c.golden));
    const Bytes raw = read_file(dir.path("out.raw"));
    EXPECT_TRUE(raw == expected.substr(44))
        << "raw output differs at "
        << first_difference(expected.substr(44), raw, Content::pcm_frames);
  }
}

}  // namespace
