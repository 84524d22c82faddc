#include "decoder/decoder_cli.h"

#include <cstdio>

int main(int argc, char** argv) {
  DecoderSettings settings;
  int status = 0;
  const int first = parse_decoder_options(argc, argv, settings, status);
  if (first < 0) return std::fflush(stdout) == 0 ? status : 1;
  const char* out_path = first + 1 < argc ? argv[first + 1] : "";
  return run_decoder(settings, argv[first], out_path);
}
