// SPDX-License-Identifier: BSD-3-Clause
// libsndfile's own decode of an audio file, to floats that are summed and thrown away: what
// voxpack-hl --tam cannot do faster for a file it reads through libsndfile.
//   vox-sndfile-decode FILE
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vox-sndfile-decode FILE\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> block(static_cast<std::size_t>(4096 * info.channels));
  double sum = 0;
  for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
    for (sf_count_t i = 0; i < got * info.channels; ++i) sum += block[static_cast<std::size_t>(i)];
  }
  sf_close(file);
  std::printf("%.6f\n", sum);
  return 0;
}
