// SPDX-License-Identifier: BSD-3-Clause
// Read errors, write errors and failing closes, made on demand with streams whose every call the
// test controls, given to the encoder's and the decoder's loops: each ends with status 1, the
// reason in its message and no write after the first that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "decoder/decoder_cli.h"
#include "decoder/decoder_driver.h"
#include "decoder/pcm_output.h"
#include "encoder/encoder_driver.h"
#include "unit_support.h"

namespace {

// An in-memory stream (glibc's fopencookie) that fails where it is told to.
struct FaultyStream {
  Bytes data;  // what reads deliver
  // Where the next read starts. It never passes the end of `data` or the failing offset, so the
  // subtraction in read() cannot wrap below zero.
  std::size_t read_at = 0;
  long fail_read_at = -1;   // reads at or past this byte offset fail with EIO
  long fail_write_at = -1;  // the write that would go past this offset fails with ENOSPC
  bool transient = false;   // only that one write fails; later ones would succeed
  int close_error = 0;      // errno of a failing close, 0 for none
  Bytes written;
  bool write_failed = false;
  // Calls that reach write() once one has failed, counted whether or not they would succeed, so a
  // loop that carries on is caught even when the fault has passed.
  int writes_after_failure = 0;

  // Makes this object the stream's cookie, so it must stay alive and in place until the stream is
  // closed. With no seek function given, the stream cannot seek and behaves like a pipe.
  std::FILE* open(const char* mode) {
    const cookie_io_functions_t io{&FaultyStream::read, &FaultyStream::write, nullptr,
                                   &FaultyStream::close};
    return fopencookie(this, mode, io);
  }

  // Delivers what lies before the failing offset first, and fails on the call after that. With
  // fail_read_at = 7 and a request for 4096 bytes, the first call returns 7 and the second finds
  // read_at at 7 and returns -1 with EIO. Without a fault the data runs out, `got` becomes 0 and
  // the caller sees the end of the file.
  static ssize_t read(void* cookie, char* buf, std::size_t n) {
    auto* s = static_cast<FaultyStream*>(cookie);
    std::size_t end = s->data.size();
    if (s->fail_read_at >= 0) {
      if (s->read_at >= static_cast<std::size_t>(s->fail_read_at)) {
        errno = EIO;
        return -1;
      }
      // A read that straddles the failing offset is cut short there. The limit is the smaller of
      // the two, so an offset beyond the data never makes the copy run past its end.
      end = std::min(end, static_cast<std::size_t>(s->fail_read_at));
    }
    const std::size_t got = std::min(n, end - s->read_at);
    std::copy_n(s->data.data() + s->read_at, got, buf);
    s->read_at += got;
    return static_cast<ssize_t>(got);
  }

  static ssize_t write(void* cookie, const char* buf, std::size_t n) {
    auto* s = static_cast<FaultyStream*>(cookie);
    // Once a write has failed the offset is not tested again: a transient fault lets every later
    // write through, and a lasting one refuses them all.
    if (s->write_failed) {
      ++s->writes_after_failure;
      if (!s->transient) {
        errno = ENOSPC;
        return -1;
      }
    } else if (s->fail_write_at >= 0 &&
               s->written.size() + n > static_cast<std::size_t>(s->fail_write_at)) {
      // The write is refused whole and nothing of it is kept. With fail_write_at = 5000 and blocks
      // of 4096 bytes, the first block passes, the second would reach 8192 and fails, and
      // `written` stays at 4096. With 0 the first write that holds any byte fails.
      s->write_failed = true;
      errno = ENOSPC;
      return -1;
    }
    s->written.append(buf, n);
    return static_cast<ssize_t>(n);
  }

  static int close(void* cookie) {
    auto* s = static_cast<FaultyStream*>(cookie);
    if (s->close_error == 0) return 0;
    errno = s->close_error;
    return -1;
  }
};

struct Outcome {
  // Stays -1 until an engine has run; encode() and decode() then set 0 for success or 1 for
  // failure.
  int status = -1;
  std::string err;
};

// The encoder's engine over `in` and `out`, `out` given as the output named "out.spx".
// A run fails exactly when its result holds a failure, and that failure is its last error said.
void expect_failure_said(const EngineResult& result, const CollectingReporter& said) {
  EXPECT_EQ(result.failure.failed(), !result.ok) << "a failure says why";
  if (result.ok) return;
  std::string last;
  for (const auto& text : said.texts)
    if (text.first == Said::error) last = text.second;
  EXPECT_TRUE(last == "Error: " + result.failure.text + "\n" || last == result.failure.text + "\n")
      << last;
}

Outcome encode(FaultyStream& in, FaultyStream& out, EncoderSettings s = {}) {
  s.quiet = true;
  std::FILE* fin = in.open("r");
  StreamOutput output(out.open("w"), "out.spx");
  Outcome o;
  {
    CollectingReporter said;
    const EngineResult result = encode_stream(s, fin, "in.raw", output, said);
    o.status = result.ok ? 0 : 1;
    o.err = said.all();
    expect_failure_said(result, said);
  }
  if (output.opened) {
    EXPECT_NE(output.committed, output.abandoned) << "an opened output is committed or abandoned";
  }
  EXPECT_EQ(output.committed, o.status == 0);
  std::fclose(fin);
  return o;
}

// The decoder's engine over `in` and `out`, `out` given as the output `out_name`.
Outcome decode(FaultyStream& in, FaultyStream& out, const char* out_name) {
  DecoderSettings s;
  s.quiet = true;
  std::FILE* fin = in.open("r");
  StreamOutput output(out.open("w"), out_name);
  Outcome o;
  {
    CollectingReporter said;
    FilePcmOutput audio(output, plan_decoder_output(DecoderSettings{}, out_name, "in.spx"), said);
    const EngineResult result = decode_stream(s, fin, "in.spx", audio, said);
    o.status = result.ok ? 0 : 1;
    o.err = said.all();
    expect_failure_said(result, said);
  }
  if (output.opened) {
    EXPECT_NE(output.committed, output.abandoned) << "an opened output is committed or abandoned";
  }
  EXPECT_EQ(output.committed, o.status == 0);
  std::fclose(fin);
  return o;
}

// 160 samples of 2 bytes, which is 20 ms at 8000 Hz.
const int FRAME_BYTES = 320;  // one narrowband frame of 16-bit mono samples

// The stream of an undisturbed run over 400 frames. Tests with faults encode the same tone and
// require their output to be a prefix of this one, which holds only while equal input gives equal
// bytes.
Bytes good_stream() {
  FaultyStream in, out;
  in.data = tone(160 * 400);
  EXPECT_EQ(encode(in, out).status, 0);
  return out.written;
}

TEST(Faults, EncoderReadErrorIsNotTheEndOfTheInput) {
  const Bytes whole = good_stream();
  for (const long frame : {0L, 1L, 150L, 399L}) {
    FaultyStream in, out;
    in.data = tone(160 * 400);
    // For frame 150 this is byte 48,007. Seven bytes into a frame is also the middle of a sample,
    // so a loop that took the error for the end of the input would have a partial frame to pad and
    // flush.
    in.fail_read_at = frame * FRAME_BYTES + 7;  // inside frame `frame`
    const Outcome o = encode(in, out);
    EXPECT_EQ(o.status, 1) << "frame " << frame;
    EXPECT_EQ(o.err, "Error: cannot read in.raw: Input/output error\n") << "frame " << frame;
    EXPECT_EQ(out.written, whole.substr(0, out.written.size())) << "what was written is sound";
    EXPECT_LT(out.written.size(), whole.size()) << "no flush passes after the failed read";
  }
}

TEST(Faults, TamReadAndWriteErrorsEndTheConversion) {
  EncoderSettings tam;
  tam.tam = true;
  // Five seconds of 44100 Hz stereo: converted, not only encoded.
  Bytes pcm;
  for (int i = 0; i < 44100 * 5; ++i) pcm += le16(i % 200 * 50) + le16(i % 300 * 40);
  const Bytes wav = wav_file(2, 44100, 16, pcm);

  FaultyStream in, out;
  in.data = wav;
  ASSERT_EQ(encode(in, out, tam).status, 0);
  const Bytes whole = out.written;
  // Five seconds are 250 frames of 20 ms, so at 39 bytes a record this asks for nearly all of
  // them, and puts byte 4000, where the write fails below, well inside the stream.
  ASSERT_GT(whole.size(), 39u * 240);

  FaultyStream cut_in, cut_out;
  cut_in.data = wav;
  // Half of the file lies far behind the header, about 2.5 s into the samples, so the conversion
  // is under way when the read fails.
  cut_in.fail_read_at = static_cast<long>(wav.size() / 2);
  Outcome o = encode(cut_in, cut_out, tam);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: cannot read in.raw: Input/output error\n");
  EXPECT_EQ(cut_out.written, whole.substr(0, cut_out.written.size()));

  FaultyStream full_in, full_out;
  full_in.data = wav;
  full_out.fail_write_at = 4000;
  o = encode(full_in, full_out, tam);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: cannot write out.spx: No space left on device\n");
  EXPECT_EQ(full_out.writes_after_failure, 0);
}

TEST(Faults, WriteErrorsStopBothLoopsWithTheirReason) {
  const Bytes whole = good_stream();
  FaultyStream stream_in;
  stream_in.data = whole;
  FaultyStream pcm_sink;
  ASSERT_EQ(decode(stream_in, pcm_sink, "out.raw").status, 0);
  const std::size_t pcm_size = pcm_sink.written.size();
  // The decoder's write faults below go up to byte 12,000 * 8 = 96,000. An output longer than
  // 100,000 bytes makes sure that each of them is reached.
  ASSERT_GT(pcm_size, 100000u);

  for (const bool transient : {true, false}) {
    for (const long at : {0L, 5000L, 12000L}) {
      SCOPED_TRACE((transient ? "transient, byte " : "lasting, byte ") + std::to_string(at));
      FaultyStream in, out;
      in.data = tone(160 * 400);
      out.fail_write_at = at;
      out.transient = transient;
      Outcome o = encode(in, out);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "Error: cannot write out.spx: No space left on device\n");
      // Matters most for the transient fault: a loop that ignored the failure would write the rest
      // successfully and leave a hole in the stream.
      EXPECT_EQ(out.writes_after_failure, 0);
      EXPECT_EQ(out.written, whole.substr(0, out.written.size()));

      for (const char* name : {"out.raw", "out.wav"}) {
        FaultyStream spx, pcm;
        spx.data = whole;
        pcm.fail_write_at = at * 8;
        pcm.transient = transient;
        o = decode(spx, pcm, name);
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.err,
                  std::string("Error: cannot write ") + name + ": No space left on device\n");
        EXPECT_EQ(pcm.writes_after_failure, 0) << name << ": the header is not patched either";
        EXPECT_LT(pcm.written.size(), pcm_size) << name;
      }
    }
  }
}

TEST(Faults, DecoderReadErrorEndsTheRun) {
  const Bytes whole = good_stream();
  for (const long record : {0L, 3L, 300L}) {
    FaultyStream in, out;
    in.data = whole;
    // Five bytes into a record of 39, so its start has been delivered and the rest has not: record
    // 300 fails at byte 11,705. The run must report the read error, not a record cut short.
    in.fail_read_at = record * 39 + 5;
    const Outcome o = decode(in, out, "out.raw");
    EXPECT_EQ(o.status, 1) << "record " << record;
    EXPECT_EQ(o.err, "Error: cannot read in.spx: Input/output error\n") << "record " << record;
  }
}

TEST(Faults, FailedCloseIsAFailedWrite) {
  FaultyStream in, out;
  in.data = tone(160 * 50);
  out.close_error = EDQUOT;
  const Outcome e = encode(in, out);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "Error: cannot write out.spx: Disk quota exceeded\n");

  FaultyStream spx, pcm;
  // The failing close came after every write was accepted, so `written` holds the complete stream
  // and can serve as the decoder's input.
  spx.data = out.written;
  pcm.close_error = EDQUOT;
  const Outcome d = decode(spx, pcm, "out.raw");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, "Error: cannot write out.raw: Disk quota exceeded\n");
  EXPECT_EQ(pcm.written.size(), out.written.size() / 39 * FRAME_BYTES) << "all else was written";
}

}  // namespace
