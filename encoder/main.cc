#include "encoder/encoder_cli.h"

#include <cstdio>

int main(int argc, char** argv) {
  EncoderSettings settings;
  int status = 0;
  const int first = parse_encoder_options(argc, argv, settings, status);
  if (first < 0) return std::fflush(stdout) == 0 ? status : 1;
  return run_encoder(settings, argv[first], argv[first + 1]);
}
