// SPDX-License-Identifier: BSD-3-Clause
// voxpack-hl as a user runs it: real files in a temp dir, exact bytes compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "program_support.h"

namespace {

// Runs the encoder as a child process on small generated inputs and on the speech sample, and
// compares status, messages and streams. Where a stream's bytes cannot be written down, a test
// encodes two inputs that must give the same result, or works out the number of records from the
// frame size and lookahead that encoder_delays reports. The failure tests also check what is left
// on disk: no partial output, and an input that is still intact. Most messages are compared in
// full, so an extra warning fails a test too.
const char* const ANNOUNCE_NB = "Encoding 8000 Hz audio using narrowband mode (mono)\n";

TEST(Encoder, DefaultSampleGivesOnly38ByteRecordsAsTheFrameLoopPredicts) {
  TempDir dir;
  const RunResult r = run(voxpack(), {sample_wav(), dir.path("out.spx")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, ANNOUNCE_NB);
  EXPECT_EQ(r.out, "");
  const std::vector<int> lengths = record_lengths(read_file(dir.path("out.spx")));
  int frame = 0, lookahead = 0;
  // Mode 0 is narrowband. The call fills in its frame size and lookahead, both in samples.
  encoder_delays(0, frame, lookahead);
  const long samples = static_cast<long>(sample_pcm().size() / 2);
  // The lookahead has to be flushed after the last sample, so the count is (samples + lookahead) /
  // frame, rounded up. With, say, 1600 samples, a frame of 160 and a lookahead of 40, that is 1799
  // / 160, or 11 records.
  EXPECT_EQ(static_cast<long>(lengths.size()), (samples + lookahead + frame - 1) / frame);
  EXPECT_EQ(std::vector<int>(lengths.size(), 38), lengths);
}

TEST(Encoder, RawThroughStandardStreamsGivesTheSameStream) {
  TempDir dir;
  write_file(dir.path("in.raw"), sample_pcm());
  const Bytes from_files = encode_file(dir.path("in.raw"));
  RunOptions via_pipes;
  via_pipes.stdin_path = dir.path("in.raw");
  const RunResult r = run(voxpack(), {"-", "-"}, via_pipes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, from_files);
  EXPECT_EQ(r.out, encode_file(sample_wav())) << "a WAV and its raw samples encode alike";
  // These are the bytes that a stream in text mode may translate or stop at on some systems.
  // Finding them in the output shows that the comparisons above really cover them.
  for (char c : {'\n', '\r', '\x1a'}) {
    EXPECT_NE(r.out.find(c), Bytes::npos) << "the stream holds byte " << int(c);
  }
}

TEST(Encoder, ContentNotNameDecidesWav) {
  TempDir dir;
  // A .wav name whose content is raw: its first 12 bytes are audio too.
  write_file(dir.path("raw.wav"), sample_pcm());
  write_file(dir.path("in.raw"), sample_pcm());
  EXPECT_EQ(encode_file(dir.path("raw.wav")), encode_file(dir.path("in.raw")));
  // A WAV named .dat is still read as WAV, and the raw options do not override its header.
  write_file(dir.path("wav.dat"), read_file(sample_wav()));
  // Each of these options would change how raw samples are read, so an equal stream shows that the
  // header alone decided.
  EXPECT_EQ(encode_file(dir.path("wav.dat"), {"--be", "--rate", "16000", "--8bit", "--stereo"}),
            encode_file(sample_wav()));
}

TEST(Encoder, FailuresEndWithTheirMessage) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(1600));
  // 12000 Hz lies inside the range accepted for raw input, but it is not among the rates accepted
  // in a WAV header.
  write_file(dir.path("bad.wav"), wav_file(1, 12000, 16, tone(100)));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string missing = dir.path("missing.raw");
  const std::string bad_out = dir.path("no/such/dir/out.spx");
  // The rates lie one step outside the limits: 48000 and 6000 still encode in the next test. In
  // the last case the mode is announced first, so the output is opened after the input has been
  // accepted.
  const Case cases[] = {
      {{missing, dir.path("o")}, missing + ": No such file or directory\n"},
      {{dir.path("bad.wav"), dir.path("o")},
       "Only 8 kHz (narrowband) and 16 kHz (wideband) supported (plus 11.025 kHz and 22.05 kHz, "
       "but "
       "your mileage may vary)\n"},
      {{"--rate", "48001", dir.path("in.raw"), dir.path("o")},
       "Error: sampling rate too high: 48001 Hz, try down-sampling\n"},
      {{"-u", "--rate", "48001", dir.path("in.raw"), dir.path("o")},
       "Error: sampling rate too high: 48001 Hz, try down-sampling\n"},
      {{"--rate", "5999", dir.path("in.raw"), dir.path("o")},
       "Error: Sampling rate too low: 5999 Hz\n"},
      {{"-w", "--rate", "5000", dir.path("in.raw"), dir.path("o")},
       "Error: sampling rate too low: 5000 Hz\n"},
      {{dir.path("in.raw"), bad_out}, ANNOUNCE_NB + bad_out + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const RunResult r = run(voxpack(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The cases share the output name "o", so a file left behind by one would also fail those
    // after it.
    EXPECT_EQ(access(dir.path("o").c_str(), F_OK), -1) << "no output is created";
  }
}

TEST(Encoder, RateChoosesTheModeAndForcedModesWarn) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(3200));
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const std::string nb = "narrowband", wb = "wideband (sub-band CELP)",
                    uwb = "ultra-wideband (sub-band CELP)";
  // Expected for a rate other than 8000, 16000 or 32000 Hz when no mode is forced; it comes before
  // the announcement.
  auto odd = [](int rate) {
    return "Warning: Speex is only optimized for 8, 16 and 32 kHz. It will still work at " +
           std::to_string(rate) + " Hz but your mileage may vary\n";
  };
  auto announce = [](int rate, const std::string& mode) {
    return "Encoding " + std::to_string(rate) + " Hz audio using " + mode + " mode (mono)\n";
  };
  // The rate picks the mode in three bands: up to 12500 Hz narrowband, up to 25000 Hz wideband,
  // above that ultra-wideband. A forced mode without a rate brings its own, 32000 Hz for -u and
  // 16000 Hz for -w. --quiet drops the announcement and the odd-rate warning, but not the warning
  // about an unsuitable forced mode.
  const Case cases[] = {
      {{"--rate", "6000"}, odd(6000) + announce(6000, nb)},
      {{"--rate", "12500"}, odd(12500) + announce(12500, nb)},
      {{"--rate", "12501"}, odd(12501) + announce(12501, wb)},
      {{"--rate", "25000"}, odd(25000) + announce(25000, wb)},
      {{"--rate", "25001"}, odd(25001) + announce(25001, uwb)},
      {{"--rate", "48000"}, odd(48000) + announce(48000, uwb)},
      {{"--rate", "11025"}, odd(11025) + announce(11025, nb)},
      {{"-u"}, announce(32000, uwb)},
      {{"-w"}, announce(16000, wb)},
      {{"-n", "--rate", "32000"},
       "Warning: Trying to encode in narrowband at 32000 Hz. I'll do it but I suggest you try "
       "ultra-wideband instead\n" +
           announce(32000, nb)},
      {{"-n", "--rate", "32000", "--quiet"},
       "Warning: Trying to encode in narrowband at 32000 Hz. I'll do it but I suggest you try "
       "ultra-wideband instead\n"},
      {{"-u", "--rate", "16000"},
       "Warning: Trying to encode in " + uwb +
           " at 16000 Hz. I'll do it but I suggest you try "
           "wideband instead\n" +
           announce(16000, uwb)},
      {{"-w", "--rate", "8000"},
       "Warning: Trying to encode in " + wb +
           " at 8000 Hz. I'll do it but I suggest you try "
           "narrowband instead\n" +
           announce(8000, wb)},
      {{"--stereo"}, "Encoding 8000 Hz audio using narrowband mode (stereo)\n"},
      {{"--rate", "11025", "--quiet"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.options));
    std::vector<std::string> args = c.options;
    args.push_back(dir.path("in.raw"));
    args.push_back(dir.path("out.spx"));
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err + WONT_PLAY) << "none of these streams plays on the machine";
  }

  // A forced mode at each edge of the rate bands: the suggestion it gets, if any.
  struct Edge {
    const char* mode;
    int rate;
    const char* suggestion;  // nullptr: the rate suits the mode
  };
  // Each of the three modes is tried on both sides of the limits at 12500 and 25000 Hz. The mode
  // suggested is the one that the rate would have chosen by itself.
  const Edge edges[] = {
      {"-n", 12500, nullptr},          {"-n", 12501, "wideband"},       {"-n", 25000, "wideband"},
      {"-n", 25001, "ultra-wideband"}, {"-w", 12500, "narrowband"},     {"-w", 12501, nullptr},
      {"-w", 25000, nullptr},          {"-w", 25001, "ultra-wideband"}, {"-u", 12500, "narrowband"},
      {"-u", 12501, "wideband"},       {"-u", 25000, "wideband"},       {"-u", 25001, nullptr},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(std::string(e.mode) + " " + std::to_string(e.rate));
    const std::string rate = std::to_string(e.rate);
    const RunResult r = run(
        voxpack(), {e.mode, "--rate", rate, "--quiet", dir.path("in.raw"), dir.path("out.spx")});
    // The letter after the dash tells which mode name the warning must contain.
    const std::string name = e.mode[1] == 'n' ? nb : e.mode[1] == 'w' ? wb : uwb;
    // --quiet leaves no announcement and no odd-rate warning, so apart from the closing notice on
    // playing, the suggestion is all that may appear.
    const std::string want = e.suggestion == nullptr
                                 ? ""
                                 : "Warning: Trying to encode in " + name + " at " + rate +
                                       " Hz. I'll do it but I suggest you try " + e.suggestion +
                                       " instead\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, want + WONT_PLAY);
  }
}

TEST(Encoder, EveryAcceptedWavRateEncodesInItsMode) {
  TempDir dir;
  struct Case {
    int rate;
    const char* mode;
  };
  const Case cases[] = {{8000, "narrowband"},
                        {11025, "narrowband"},
                        {16000, "wideband (sub-band CELP)"},
                        {22050, "wideband (sub-band CELP)"},
                        {32000, "ultra-wideband (sub-band CELP)"},
                        {44100, "ultra-wideband (sub-band CELP)"},
                        {48000, "ultra-wideband (sub-band CELP)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The same file is rewritten for each rate, so both runs of a pass read the header made here.
    write_file(dir.path("in.wav"), wav_file(1, c.rate, 16, tone(4000)));
    const RunResult r = run(voxpack(), {"--quiet", dir.path("in.wav"), dir.path("out.spx")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.rate == 8000 ? "" : WONT_PLAY);
    const RunResult loud = run(voxpack(), {dir.path("in.wav"), dir.path("out.spx")});
    // Searched for instead of compared in full, because an odd rate such as 11025 Hz puts a
    // warning in front and the notice on playing follows.
    EXPECT_NE(loud.err.find("Encoding " + std::to_string(c.rate) + " Hz audio using " + c.mode +
                            " mode (mono)\n"),
              std::string::npos)
        << loud.err;
  }
}

// Frames encoded = the larger of the reads that delivered samples and (T + L) / F rounded up,
// for T samples, frame size F and lookahead L (one frame more with the preprocessor).
TEST(Encoder, RecordCountsAtTheEdgesOfTheFrameLoop) {
  TempDir dir;
  struct Case {
    std::vector<std::string> options;
    int mode_id;
    bool preprocessor;
  };
  const Case cases[] = {
      {{}, 0, false}, {{"-w"}, 1, false}, {{"--denoise"}, 0, true}, {{"--agc"}, 0, true}};
  for (const auto& c : cases) {
    int frame = 0, lookahead = 0;
    encoder_delays(c.mode_id, frame, lookahead);
    // The preprocessor holds back one more frame, which has to be flushed like the codec's own
    // lookahead.
    if (c.preprocessor) lookahead += frame;
    const int f = frame, l = lookahead;
    // The lengths lie around the point where samples plus lookahead fill whole frames. With F =
    // 160 and L = 40 they are 119, 120, 121, 280 and 480: 120 samples still fit one record, 121
    // need a second.
    for (const int samples : {f - l % f - 1, f - l % f, f - l % f + 1, 2 * f - l % f, 3 * f}) {
      write_file(dir.path("in.raw"), tone(samples));
      // The number of reads that deliver samples, rounded up: a last read that gets only part of a
      // frame counts as well.
      const long reads = (samples + f - 1) / f;
      const long expected = std::max(reads, static_cast<long>((samples + l + f - 1) / f));
      const std::size_t records = record_lengths(encode_file(dir.path("in.raw"), c.options)).size();
      EXPECT_EQ(static_cast<long>(records), expected)
          << samples << " samples, F " << f << ", L " << l
          << (c.options.empty() ? "" : " " + c.options[0]);
    }
  }
}

TEST(Encoder, InputsShorterThanTheProbe) {
  TempDir dir;
  // Only the bytes really obtained count as samples: 5 bytes are two samples and a half.
  write_file(dir.path("five.raw"), Bytes("\x01\x00\x02\x00\x09", 5));
  write_file(dir.path("four.raw"), Bytes("\x01\x00\x02\x00", 4));
  // The fifth byte is half a sample and is dropped. Taken as a sample, it could change the stream.
  EXPECT_EQ(encode_file(dir.path("five.raw")), encode_file(dir.path("four.raw")));
  // "RIF" is raw audio; "RIFF" alone is a WAV without a header.
  write_file(dir.path("rif.raw"), "RIF");
  // Three bytes make one whole sample, and together with the lookahead that still fits a single
  // frame.
  EXPECT_EQ(record_lengths(encode_file(dir.path("rif.raw"))), std::vector<int>{38});
  write_file(dir.path("riff.raw"), "RIFF");
  const RunResult r = run(voxpack(), {dir.path("riff.raw"), dir.path("out.spx")});
  EXPECT_EQ(r.status, 1);
  // Four bytes are enough to recognise the RIFF tag. From then on the input is held to be a WAV,
  // and the missing format chunk is an error instead of a return to raw audio.
  EXPECT_EQ(r.err, "Corrupted WAVE file: no \"fmt \"\n");
  // An empty input still flushes the codec's lookahead as one frame of silence.
  write_file(dir.path("empty.raw"), "");
  const Bytes empty = encode_file(dir.path("empty.raw"));
  EXPECT_EQ(record_lengths(empty), std::vector<int>{38});
  write_file(dir.path("silence.raw"), Bytes(2, '\0'));
  // One zero sample and no sample at all both fill up to the same silent frame.
  EXPECT_EQ(empty, encode_file(dir.path("silence.raw")));
}

TEST(Encoder, PipedWavWithUnknownLengthsIsReadToItsEnd) {
  TempDir dir;
  const Bytes pcm = sample_pcm();
  // What a producer writes when its output is a pipe: both lengths 0xFFFFFFFF, and a LIST chunk.
  const Bytes piped = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + chunk("LIST", Bytes(26, 'i')) +
                      chunk("fmt ", fmt_content(1, 1, 8000, 16)) + "data" + le32(0xFFFFFFFF) + pcm;
  // Read from a real pipe, which the encoder cannot seek or measure.
  int ends[2];
  // Without O_CLOEXEC the child would inherit the writing end as well. The pipe would then never
  // report its end, and the encoder would wait for more input for ever.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // the program gets only its reading end
  // A pipe holds a limited amount, so writing it all before the program starts could block. The
  // thread feeds the pipe while run() waits for the encoder.
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < piped.size()) {
      // write() may take less than it is offered, so the loop goes on from the place reached.
      const ssize_t n = write(ends[1], piped.data() + at, piped.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Closing the writing end is what tells the encoder that the input is over; the lengths in the
    // header do not.
    close(ends[1]);
  });
  RunOptions options;
  options.stdin_fd = ends[0];
  const RunResult r = run(voxpack(), {"-", "-"}, options);
  // The thread is joined before the reading end is closed, because writing to a pipe without a
  // reader raises SIGPIPE, which would end the whole test process.
  writer.join();
  close(ends[0]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, encode_file(sample_wav()));
}

TEST(Encoder, DataLengthStopsReadingEvenWhenMoreFollows) {
  TempDir dir;
  const Bytes pcm = tone(1000);
  write_file(dir.path("exact.wav"), wav_file(1, 8000, 16, pcm));
  // The extra chunk holds more audio-like bytes than the data itself. Reading on past the stated
  // data length would add records.
  write_file(dir.path("trailer.wav"), wav_file(1, 8000, 16, pcm) + chunk("LIST", tone(3000)));
  EXPECT_EQ(encode_file(dir.path("trailer.wav")), encode_file(dir.path("exact.wav")));
}

TEST(Encoder, PartialLastGroupBecomesAShorterRecord) {
  TempDir dir;
  int frame = 0, lookahead = 0;
  encoder_delays(0, frame, lookahead);
  // Samples for exactly seven frames once the lookahead is flushed.
  write_file(dir.path("in.raw"), tone(6 * frame + 1));
  const std::vector<int> lengths =
      record_lengths(encode_file(dir.path("in.raw"), {"--nframes", "3"}));
  // The seven frames are grouped as 3 + 3 + 1. The size is asserted because the elements are read
  // by index below.
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_EQ(lengths[0], lengths[1]);
  EXPECT_EQ(lengths[2], 38) << "the last record holds the seventh frame alone";
  // With one frame per record, the default, the same input gives seven records, which confirms the
  // frame count used above.
  EXPECT_EQ(record_lengths(encode_file(dir.path("in.raw"))).size(), 7u);
}

TEST(Encoder, PacketTooLongForARecordIsAnError) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(8000));
  const RunResult r = run(voxpack(), {"--nframes", "7", dir.path("in.raw"), dir.path("out.spx")});
  EXPECT_EQ(r.status, 1);
  // The newline in front shows that the error begins its own line after the announcement. A
  // record's length is a single byte, so 255 is the most it can state, and seven frames need 263
  // bytes.
  EXPECT_NE(r.err.find("\nError: a packet of 263 bytes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fewer frames per record"), std::string::npos) << r.err;
  EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1) << "a failed run leaves no output";

  // Six frames per record is the largest group that still fits at this quality.
  EXPECT_EQ(run(voxpack(), {"--nframes", "6", dir.path("in.raw"), dir.path("out6.spx")}).status, 0);
}

TEST(Encoder, LongPacketAfterGoodRecordsKeepsThemValid) {
  TempDir dir;
  // In VBR, silence packs small and a loud tone large: the first records fit, a later one not.
  write_file(dir.path("in.raw"), Bytes(2 * 160 * 21, '\0') + tone(8000, 20000));
  // On standard output, which is never removed, the records before the long one are whole.
  const RunResult r =
      run(voxpack(), {"--vbr", "--quality", "10", "--nframes", "7", dir.path("in.raw"), "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: a packet of "), std::string::npos) << r.err;
  // 21 silent frames make three groups of seven ahead of the tone. The output up to the error must
  // still split into whole records.
  const std::vector<int> lengths = record_lengths(r.out);
  EXPECT_GE(lengths.size(), 2u) << "the records before the long one are whole";
}

TEST(Encoder, WriteErrorsAreFailures) {
  TempDir dir;
  RunOptions full;
  // The device accepts no data, so the failure appears when the output is written, not when it is
  // opened.
  full.stdout_path = "/dev/full";
  RunResult r = run(voxpack(), {sample_wav(), "-"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(ANNOUNCE_NB) +
                       "Error: cannot write standard output: No space left on device\n");

  const std::string device = dir.path("full.spx");  // a link of the test's own to the device
  // A failed run removes its output file, so the program is given a link: what it could remove is
  // then the link and not the device.
  ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
  r = run(voxpack(), {sample_wav(), device});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(ANNOUNCE_NB) + "Error: cannot write " + device +
                       ": No space left on device\n");

  RunOptions closed;
  // With the descriptor closed the system reports a different error, and the message must pass on
  // that reason.
  closed.close_stdout = true;
  r = run(voxpack(), {sample_wav(), "-"}, closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(ANNOUNCE_NB) +
                       "Error: cannot write standard output: Bad file descriptor\n");
}

TEST(Encoder, ReadErrorsAreNotTheEndOfInput) {
  TempDir dir;
  RunResult r = run(voxpack(), {dir.root(), dir.path("out.spx")});
  EXPECT_EQ(r.status, 1);
  // Opening a directory succeeds and reading it fails. There is no announcement, because the
  // encoder has to read the start of its input before it can choose a mode. Ending here quietly
  // would look like an empty input, which is valid and gives one record.
  EXPECT_EQ(r.err, "Error: cannot read " + dir.root() + ": Is a directory\n");
  EXPECT_EQ(access(dir.path("out.spx").c_str(), F_OK), -1) << "no output is created";

  RunOptions dir_stdin;
  dir_stdin.stdin_path = dir.root();
  r = run(voxpack(), {"-", dir.path("out.spx")}, dir_stdin);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot read standard input: Is a directory\n");
}

TEST(Encoder, RefusesToOverwriteItsInput) {
  TempDir dir;
  const Bytes pcm = tone(1600);
  write_file(dir.path("in.raw"), pcm);
  ASSERT_EQ(symlink(dir.path("in.raw").c_str(), dir.path("link.raw").c_str()), 0);
  ASSERT_EQ(link(dir.path("in.raw").c_str(), dir.path("hard.raw").c_str()), 0);
  // The same file under four names: its own, a symbolic link, a hard link and a path with a
  // needless "/./". The identity of the file has to be compared, not the text of the path.
  for (const std::string& out :
       {dir.path("in.raw"), dir.path("link.raw"), dir.path("hard.raw"), dir.root() + "/./in.raw"}) {
    const RunResult r = run(voxpack(), {dir.path("in.raw"), out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("Error: the output " + out + " is the input file"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.path("in.raw")), pcm) << out;
  }
  RunOptions redirected;
  redirected.stdin_path = dir.path("in.raw");
  // Here the program is not told the input's name at all, so only the open descriptor can show
  // that both are the same file.
  EXPECT_EQ(run(voxpack(), {"-", dir.path("hard.raw")}, redirected).status, 1);
  EXPECT_EQ(read_file(dir.path("in.raw")), pcm);
  // Only a regular file can be destroyed so: a device read and written is no conflict.
  const std::string null_link = dir.path("null");
  ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
  // Reading /dev/null gives an empty input, and writing to it discards the record made from that,
  // so the run succeeds.
  const RunResult null = run(voxpack(), {"--quiet", null_link, null_link});
  EXPECT_EQ(null.status, 0);
  EXPECT_EQ(null.err, "");
  EXPECT_EQ(run(voxunpack(), {"--quiet", null_link, null_link}).status, 0);
}

TEST(Encoder, FlushPassesReencodeTheFrameAsRead) {
  // An input of k whole frames ends with one flush pass that encodes frame k again. The same
  // input with frame k repeated must therefore begin with the very same k + 1 records.
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int channels;
  };
  // In these options Speex works in place on the frame's samples, mixing stereo down or
  // preprocessing them. A flush pass that started from the buffer left by the pass before would
  // process the samples twice.
  const Case cases[] = {
      {"stereo", {"--stereo"}, 2}, {"denoise", {"--denoise"}, 1}, {"agc", {"--agc"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One frame is 160 samples of 2 bytes for each channel: 320 bytes in mono and 640 in stereo.
    const int frame_bytes = 160 * 2 * c.channels;
    const Bytes pcm = tone(20 * 160 * c.channels, 12000);
    write_file(dir.path("k.raw"), pcm);
    write_file(dir.path("k1.raw"), pcm + pcm.substr(pcm.size() - frame_bytes));
    const Bytes a = encode_file(dir.path("k.raw"), c.options);
    const Bytes b = encode_file(dir.path("k1.raw"), c.options);
    // The longer input produces further records for the repeated frame, so only the part as long
    // as the first stream is compared.
    EXPECT_EQ(b.substr(0, a.size()), a) << record_lengths(a).size() << " records";
  }
}

TEST(Encoder, VbrQualityOutOfRangeIsClampedNotACrash) {
  TempDir dir;
  write_file(dir.path("in.raw"), tone(4000));
  const Bytes ten = encode_file(dir.path("in.raw"), {"--vbr", "--quality", "10"});
  const Bytes zero = encode_file(dir.path("in.raw"), {"--vbr", "--quality", "0"});
  // The two ends of the scale must differ, or the comparisons below could not tell which end a
  // value was clamped to.
  EXPECT_NE(ten, zero);
  // Values above the scale, infinity included, count as 10. NaN is neither above nor below any
  // limit, and it is taken as 0.
  for (const char* q : {"8000", "1e4", "inf"}) {
    EXPECT_EQ(encode_file(dir.path("in.raw"), {"--vbr", "--quality", q}), ten) << q;
  }
  EXPECT_EQ(encode_file(dir.path("in.raw"), {"--vbr", "--quality", "nan"}), zero);
}

TEST(Playability, WarnedAtTheEndOfRunsWhoseStreamWillNotPlay) {
  TempDir dir;
  write_file(dir.path("stereo.raw"), tones(8000, 0.5, 1));
  write_file(dir.path("mono.raw"), tones(8000, 0.5));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string stereo = "Encoding 8000 Hz audio using narrowband mode (stereo)\n";
  // --quiet does not silence the notice, since it concerns the result, but --tam does. Stereo, VBR
  // and two frames per record each bring it on by themselves, while the plain mono stream gets
  // none.
  const Case cases[] = {
      {{dir.path("mono.raw")}, std::string(ANNOUNCE_NB)},
      {{"--quiet", dir.path("mono.raw")}, ""},
      {{"--stereo", dir.path("stereo.raw")}, stereo + WONT_PLAY},
      {{"--quiet", "--stereo", dir.path("stereo.raw")}, WONT_PLAY},
      {{"--tam", "--quiet", "--stereo", dir.path("stereo.raw")}, ""},
      {{"--quiet", "--vbr", dir.path("mono.raw")}, WONT_PLAY},
      {{"--quiet", "--nframes", "2", dir.path("mono.raw")}, WONT_PLAY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(dir.path("out.spx"));
    const RunResult r = run(voxpack(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
  // A run that fails says why, not this.
  const std::string full = dir.path("full.spx");  // a link of the test's own to the device
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  // The stereo stream would earn the notice had the run succeeded. The exact comparison shows that
  // the write error stands alone.
  const RunResult failed = run(voxpack(), {"--quiet", "--stereo", dir.path("stereo.raw"), full});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: cannot write " + full + ": No space left on device\n");
}

}  // namespace
