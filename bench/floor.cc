// SPDX-License-Identifier: BSD-3-Clause
// The floor that the programs are measured against: the codec work of a default run and nothing
// else. The whole input is read into memory first; the output stays in memory.
//   vox-floor encode INPUT.raw    16-bit little-endian mono samples at 8000 Hz
//   vox-floor decode INPUT.spx... voice record streams of default records, a decoder for each
//   vox-floor decode-to DIR INPUT.spx...   the same, each written to DIR/NAME.wav as the recipe
//                                          writes it
// Prints the output's size and a checksum, so that no work can be left out.
#include <speex/speex.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> slurp(const char* path) {
  std::vector<unsigned char> data;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return data;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

std::uint64_t checksum(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

int encode(const std::vector<unsigned char>& in) {
  void* enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
  int frame = 0, lookahead = 0, complexity = 3, rate = 8000;
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &frame);
  speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &rate);
  speex_encoder_ctl(enc, SPEEX_GET_LOOKAHEAD, &lookahead);
  SpeexBits bits;
  speex_bits_init(&bits);

  const std::size_t total = in.size() / 2;
  const std::size_t frames = (total + lookahead + frame - 1) / frame;
  std::vector<unsigned char> out(frames * 256);
  std::size_t used = 0;
  std::vector<std::int16_t> samples(frame, 0);
  for (std::size_t f = 0; f < frames; ++f) {
    // Past the end, the last frame again, as the program's flush passes do.
    const std::size_t start = f * frame;
    if (start < total) {
      const std::size_t n = std::min<std::size_t>(frame, total - start);
      std::memcpy(samples.data(), in.data() + 2 * start, 2 * n);
      std::fill(samples.begin() + n, samples.end(), 0);
    }
    speex_encode_int(enc, samples.data(), &bits);
    speex_bits_insert_terminator(&bits);
    const int count = speex_bits_write(&bits, reinterpret_cast<char*>(out.data() + used + 1), 255);
    speex_bits_reset(&bits);
    out[used] = static_cast<unsigned char>(count);
    used += 1 + count;
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  std::printf("%zu bytes, checksum %016llx\n", used,
              static_cast<unsigned long long>(checksum(out.data(), used)));
  return 0;
}

// Decodes one stream with a decoder of its own, the codec's work and nothing more: each frame
// into one small buffer, folded into `sum`; the samples counted in `total`. With `wav`, the
// samples are also written there as a WAV file, as the recipe writes them.
void decode_one(const std::vector<unsigned char>& in, std::size_t& total, std::uint64_t& sum,
                std::FILE* wav) {
  void* dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
  int frame = 0, enh = 1, rate = 8000;
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
  speex_decoder_ctl(dec, SPEEX_GET_FRAME_SIZE, &frame);
  speex_decoder_ctl(dec, SPEEX_SET_SAMPLING_RATE, &rate);
  SpeexBits bits;
  speex_bits_init(&bits);

  unsigned char header[44] = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                              'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                              1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E, 0,   0,   2,
                              0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
  if (wav != nullptr) std::fwrite(header, 1, sizeof header, wav);
  std::vector<std::int16_t> out(static_cast<std::size_t>(frame));
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < in.size()) {
    if (in[at++] != 38) continue;
    const std::size_t n = std::min<std::size_t>(38, in.size() - at);
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(in.data() + at), static_cast<int>(n));
    at += n;
    for (int f = 0; f < 2; ++f) {
      if (speex_decode_int(dec, &bits, out.data()) != 0 || speex_bits_remaining(&bits) < 0) break;
      std::int64_t folded = 0;
      for (const std::int16_t v : out) folded += v;
      sum = sum * 31 + static_cast<std::uint64_t>(folded);
      if (wav != nullptr) std::fwrite(out.data(), 2, out.size(), wav);
      used += static_cast<std::size_t>(frame);
    }
  }
  if (wav != nullptr) {
    const auto data = static_cast<std::uint32_t>(2 * used);
    const std::uint32_t riff = data + 36;
    std::fseek(wav, 4, SEEK_SET);
    std::fwrite(&riff, 4, 1, wav);
    std::fseek(wav, 40, SEEK_SET);
    std::fwrite(&data, 4, 1, wav);
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  total += used;
}

// The recipe's output name of `path` in `dir`: its file name, ".spx" replaced by ".wav".
std::string wav_name(const char* dir, const char* path) {
  std::string name = std::strrchr(path, '/') != nullptr ? std::strrchr(path, '/') + 1 : path;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".spx") == 0)
    name.resize(name.size() - 4);
  return std::string(dir) + "/" + name + ".wav";
}

int decode(int count, char** paths, const char* dir) {
  std::size_t total = 0;
  std::uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    std::FILE* wav = dir != nullptr ? std::fopen(wav_name(dir, paths[i]).c_str(), "wb") : nullptr;
    if (dir != nullptr && wav == nullptr) return 1;
    decode_one(slurp(paths[i]), total, sum, wav);
    if (wav != nullptr && std::fclose(wav) != 0) return 1;
  }
  std::printf("%zu samples, checksum %016llx\n", total, static_cast<unsigned long long>(sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: vox-floor encode INPUT | decode INPUT... | decode-to DIR INPUT...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "encode") == 0 && argc == 3) return encode(slurp(argv[2]));
  if (std::strcmp(argv[1], "decode") == 0) return decode(argc - 2, argv + 2, nullptr);
  if (std::strcmp(argv[1], "decode-to") == 0 && argc >= 4)
    return decode(argc - 3, argv + 3, argv[2]);
  return 2;
}
