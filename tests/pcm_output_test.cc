// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/pcm_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "decoder/decoder_cli.h"
#include "unit_support.h"

namespace {

// An output file as voxunpack-hl's command line plans it for `path`.
struct PlannedFile {
  explicit PlannedFile(const std::string& path)
      : plan(plan_decoder_output(DecoderSettings{}, path.c_str(), "in.spx")),
        target(plan.file, on_stderr(), StandardOutput::owned),
        out(target, plan, on_stderr()) {}
  // Members are built in declaration order: target reads plan.file and out takes both, so plan
  // must stay first and out last. Destruction runs the other way, so out goes before the target it
  // was given.
  AudioPlan plan;
  NamedOutput target;
  FilePcmOutput out;
};

// The explicit lengths, 24 and 20, keep the zero bytes, where a plain literal would end at the
// first one. "data" is a literal of its own because a preceding \x00 would swallow the hex digits
// d and a. Both length fields hold the placeholder 0x7FFFFFFF, little-endian.
const Bytes MONO_HEADER =
    Bytes("RIFF\xFF\xFF\xFF\x7FWAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00", 24) +
    Bytes(
        "\x40\x1F\x00\x00\x80\x3E\x00\x00\x02\x00\x10\x00"
        "data\xFF\xFF\xFF\x7F",
        20);

TEST(WavHeader44, ExactBytesMonoAndStereo) {
  std::FILE* f = std::tmpfile();
  emit_wav_header(f, 8000, 1);
  EXPECT_EQ(contents_of(f), MONO_HEADER) << hex(contents_of(f));
  std::fclose(f);

  Bytes stereo = MONO_HEADER;
  // Three fields depend on the channel count: the channels at 22, the bytes per second at 28 (8000
  // * 2 channels * 2 bytes = 32000) and the bytes per frame at 32.
  stereo.replace(22, 2, le16(2));
  stereo.replace(28, 4, le32(32000));
  stereo.replace(32, 2, le16(4));
  f = std::tmpfile();
  emit_wav_header(f, 8000, 2);
  EXPECT_EQ(contents_of(f), stereo) << hex(contents_of(f));
  std::fclose(f);
}

TEST(PcmOutput, PatchesBothLengthsAtTheEnd) {
  TempDir dir;
  const std::string path = dir.path("out.wav");
  PlannedFile out_target(path);
  FilePcmOutput& out = out_target.out;
  ASSERT_TRUE(out.open(8000, 1));
  const std::vector<std::int16_t> samples(160, 0x0102);
  // 100 blocks of 160 samples of 2 bytes make 32000 data bytes. The length at offset 4 also counts
  // the 36 header bytes that follow it, hence 32036.
  for (int i = 0; i < 100; ++i) out.samples(samples.data(), 160);
  EXPECT_TRUE(out.close(true));
  ASSERT_TRUE(out.commit());
  const Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 44u + 32000u);
  EXPECT_EQ(u32_at(b, 4), 32036u);
  EXPECT_EQ(u32_at(b, 40), 32000u);
  EXPECT_EQ(b.substr(44, 2), "\x02\x01") << "samples are little-endian";
}

TEST(PcmOutput, NameDecidesBetweenWavAndRaw) {
  struct Case {
    const char* name;
    bool wav;
  };
  // The suffix counts in any mix of cases and may be the whole name, but it needs its dot and must
  // end the name.
  const Case cases[] = {{"out.wav", true},  {"OUT.WAV", true}, {".wav", true},
                        {"out.Wav", true},  {"wav", false},    {"out.wave", false},
                        {"out.raw", false}, {"x.wAv", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path(c.name);
    PlannedFile out_target(path);
    FilePcmOutput& out = out_target.out;
    const bool opened = out.open(8000, 1);
    EXPECT_TRUE(opened);
    // Leaves this name only, where an ASSERT would end the test and skip the names after it.
    if (!opened) continue;
    const std::int16_t sample = 5;
    out.samples(&sample, 1);
    EXPECT_TRUE(out.close(true));
    ASSERT_TRUE(out.commit());
    const Bytes b = read_file(path);
    // One sample is 2 bytes, after a 44-byte header or none.
    EXPECT_EQ(b.size(), c.wav ? 46u : 2u);
    EXPECT_EQ(b.substr(b.size() - 2), Bytes("\x05\x00", 2));
  }
}

TEST(PcmOutput, UnopenablePathIsReportedWithTheName) {
  TempDir dir;
  const std::string path = dir.path("missing/out.wav");
  PlannedFile out_target(path);
  FilePcmOutput& out = out_target.out;
  ReportCapture report;
  EXPECT_FALSE(out.open(8000, 1));
  EXPECT_EQ(report.text(), path + ": No such file or directory\n");
}

TEST(PcmOutput, PipeNamedWavKeepsItsPlaceholders) {
  TempDir dir;
  const std::string path = dir.path("pipe.wav");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Bytes received;
  // Opening a FIFO for writing waits for a reader, so the reading thread has to run before open.
  // It finishes once the writing end is closed.
  std::thread reader([&] { received = read_file(path); });
  PlannedFile out_target(path);
  FilePcmOutput& out = out_target.out;
  ASSERT_TRUE(out.open(8000, 1));
  const std::vector<std::int16_t> samples(160, 1);
  out.samples(samples.data(), 160);
  // Capturing starts here, so the text compared below is what close reports.
  auto report = std::make_unique<ReportCapture>();
  EXPECT_TRUE(out.close(true)) << "a pipe that cannot seek is only a warning";
  EXPECT_EQ(report->text(), "Cannot seek on wave file, size will be incorrect\n");
  // `received` belongs to the thread until this join.
  reader.join();
  ASSERT_EQ(received.size(), 44u + 320u);
  EXPECT_EQ(received.substr(0, 44), MONO_HEADER);
}

TEST(PcmOutput, LengthsThatNoLongerFitKeepThePlaceholders) {
  TempDir dir;
  const std::string path = dir.path("big.wav");
  PlannedFile out_target(path);
  FilePcmOutput& out = out_target.out;
  ASSERT_TRUE(out.open(8000, 1));
  // With the 36 header bytes added, the length at offset 4 would be 0x80000000, one past the
  // placeholder's 0x7FFFFFFF.
  out.writer().set_data_bytes(0x7FFFFFFFull - 36 + 1);  // as if that much had been written
  auto report = std::make_unique<ReportCapture>();
  EXPECT_TRUE(out.close(true));
  EXPECT_EQ(
      report->text(),
      "Warning: too much audio for a WAV header, its lengths are left at their placeholders\n");
  ASSERT_TRUE(out.commit());
  // No sample was really written, so the file is the bare header.
  EXPECT_EQ(read_file(path), MONO_HEADER);

  PlannedFile fits_target(path);
  FilePcmOutput& fits = fits_target.out;
  ASSERT_TRUE(fits.open(8000, 1));
  fits.writer().set_data_bytes(0x7FFFFFFFull -
                               36);  // the most that still fits: patched, no warning
  // Ends the first capture before the next begins; plain assignment would build the new one while
  // the old still existed.
  report.reset();
  report = std::make_unique<ReportCapture>();
  EXPECT_TRUE(fits.close(true));
  EXPECT_EQ(report->text(), "");
  ASSERT_TRUE(fits.commit());
  EXPECT_EQ(u32_at(read_file(path), 4), 0x7FFFFFFFu);
  // The patched length at offset 4 equals its placeholder, so this one, 0x7FFFFFFF - 36, is what
  // proves the patching.
  EXPECT_EQ(u32_at(read_file(path), 40), 0x7FFFFFDBu);
}

TEST(PcmOutput, FullDeviceIsAnError) {
  TempDir dir;
  const std::string path = dir.path("full.wav");
  // The link lets open succeed on a device that refuses every write, and gives the error a path of
  // the test's own.
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  PlannedFile out_target(path);
  FilePcmOutput& out = out_target.out;
  ASSERT_TRUE(out.open(8000, 1));
  const std::vector<std::int16_t> samples(160, 1);
  out.samples(samples.data(), 160);
  auto report = std::make_unique<ReportCapture>();
  EXPECT_FALSE(out.close(true));
  EXPECT_EQ(report->text(), "Error: cannot write " + path + ": No space left on device\n");
}

}  // namespace
