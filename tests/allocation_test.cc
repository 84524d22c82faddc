// SPDX-License-Identifier: BSD-3-Clause
// Neither program allocates per frame or per record: a run over four times the audio makes
// exactly as many allocations. Counted by wrapping the C library's allocator in this binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "decoder/decoder_cli.h"
#include "decoder/decoder_driver.h"
#include "decoder/pcm_output.h"
#include "encoder/encoder_cli.h"
#include "encoder/encoder_driver.h"
#include "test_support.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
std::atomic<long> allocations{0};
}

extern "C" void* malloc(std::size_t n) {
  ++allocations;
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  ++allocations;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  ++allocations;
  return __libc_realloc(p, n);
}

namespace {

template <typename Run>
long allocations_of(Run run) {
  const long before = allocations.load();
  EXPECT_EQ(run(), 0);
  return allocations.load() - before;
}

TEST(Allocations, NoneGrowWithTheInput) {
  TempDir dir;
  write_file(dir.path("short.raw"), tone(160 * 200));
  write_file(dir.path("long.raw"), tone(160 * 800));
  struct Case {
    const char* name;
    EncoderSettings encoder;
    DecoderSettings decoder;
    long slack = 0;  // allocations that may come or go as the resampler's buffers settle
  };
  EncoderSettings stereo_denoise;
  stereo_denoise.raw_format.channels = 2;
  stereo_denoise.denoise = true;
  stereo_denoise.verbose = true;
  EncoderSettings tam_stereo;  // resampled from 44100 Hz and mixed down
  tam_stereo.tam = true;
  tam_stereo.raw_format.rate = 44100;
  tam_stereo.raw_format.channels = 2;
  DecoderSettings stereo_verbose;
  stereo_verbose.channels = 2;
  stereo_verbose.verbose = true;
  stereo_verbose.packet_loss = 10;
  const Case cases[] = {{"defaults", {}, {}},
                        {"stereo, preprocessor, verbose", stereo_denoise, stereo_verbose},
                        {"--tam from 44100 Hz stereo", tam_stereo, {}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings e = c.encoder;
    e.quiet = true;
    // A first run loads the libraries that only some runs need (libsoxr), once per process.
    ASSERT_EQ(run_encoder(e, dir.path("short.raw").c_str(),
                          plan_encoder_output(dir.path("short.spx").c_str())),
              0);
    // Both runs make a new file: replacing one takes a temporary name, which allocates.
    unlink(dir.path("short.spx").c_str());
    unlink(dir.path("long.spx").c_str());
    const long enc_short = allocations_of([&] {
      return run_encoder(e, dir.path("short.raw").c_str(),
                         plan_encoder_output(dir.path("short.spx").c_str()));
    });
    const long enc_long = allocations_of([&] {
      return run_encoder(e, dir.path("long.raw").c_str(),
                         plan_encoder_output(dir.path("long.spx").c_str()));
    });
    EXPECT_GT(enc_short, 0) << "the counter sees the codec's own allocations";
    EXPECT_LE(std::labs(enc_long - enc_short), c.slack) << enc_short << " against " << enc_long;
  }

  // The decoder reads default records, as the answering machine writes them.
  const EncoderSettings quiet_defaults = [] {
    EncoderSettings s;
    s.quiet = true;
    return s;
  }();
  ASSERT_EQ(run_encoder(quiet_defaults, dir.path("short.raw").c_str(),
                        plan_encoder_output(dir.path("short.spx").c_str())),
            0);
  ASSERT_EQ(run_encoder(quiet_defaults, dir.path("long.raw").c_str(),
                        plan_encoder_output(dir.path("long.spx").c_str())),
            0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);

    for (const char* out : {"out.raw", "out.wav"}) {
      DecoderSettings ds = c.decoder, dl = c.decoder;
      ds.quiet = dl.quiet = true;
      // Both runs make a new file: replacing one takes a temporary name, which allocates.
      unlink(dir.path(out).c_str());
      const long dec_short = allocations_of([&] {
        return run_decoder(ds, dir.path("short.spx").c_str(),
                           plan_decoder_output(DecoderSettings{}, dir.path(out).c_str(), "in"));
      });
      unlink(dir.path(out).c_str());
      const long dec_long = allocations_of([&] {
        return run_decoder(dl, dir.path("long.spx").c_str(),
                           plan_decoder_output(DecoderSettings{}, dir.path(out).c_str(), "in"));
      });
      EXPECT_EQ(dec_long, dec_short) << out;
    }
  }
}

}  // namespace
