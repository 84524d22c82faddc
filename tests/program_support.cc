// SPDX-License-Identifier: BSD-3-Clause
#include "program_support.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>

// The extern declaration in the header gives this const pointer external linkage; without it the
// name would be local to this file.
const char* const WONT_PLAY =
    "Warning: this stream will not play on the answering machine, which plays only 38-byte "
    "records of 8000 Hz mono audio made at the default settings (see --tam)\n";

std::vector<int> record_lengths(const Bytes& stream) {
  std::vector<int> lengths;
  std::size_t at = 0;
  while (at < stream.size()) {
    // The cast keeps lengths above 127 from turning negative where char is signed.
    const int n = static_cast<unsigned char>(stream[at]);
    lengths.push_back(n);
    // Steps over the length byte and its payload, so even a zero length advances. Bytes 2, x, x,
    // 1, x give lengths 2 and 1 and end at 5. A cut-off last record carries `at` past the size,
    // which the check below catches.
    at += 1 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, stream.size()) << "the stream ends inside a record";
  return lengths;
}

void encoder_delays(int mode_id, int& frame_size, int& lookahead) {
  void* enc = speex_encoder_init(speex_lib_get_mode(mode_id));
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &frame_size);
  speex_encoder_ctl(enc, SPEEX_GET_LOOKAHEAD, &lookahead);
  speex_encoder_destroy(enc);
}

Bytes sample_pcm() {
  const Bytes wav = read_file(sample_wav());
  // Removing a fixed 44 bytes is right only if the data chunk's name stands at 36, followed by its
  // 4-byte length.
  EXPECT_EQ(wav.substr(36, 4), "data");
  return wav.substr(44);
}

std::string without_speech_level(const std::string& err) {
  const std::size_t line = err.rfind("Speech level: ");
  // The first newline after the last "Speech level: " must also be the final character, so nothing
  // may follow that line. An empty `err` fails at npos, before back() is reached.
  EXPECT_TRUE(line != std::string::npos && err.back() == '\n' &&
              err.find('\n', line) == err.size() - 1)
      << err;
  return line == std::string::npos ? err : err.substr(0, line);
}

Bytes decoded(const Bytes& stream) {
  TempDir dir;
  write_file(dir.path("in.spx"), stream);
  // The .raw name gives samples without a WAV header.
  EXPECT_EQ(run(voxunpack(), {"--quiet", dir.path("in.spx"), dir.path("out.raw")}).status, 0);
  return read_file(dir.path("out.raw"));
}

Bytes encode_file(const std::string& input, std::vector<std::string> args) {
  TempDir dir;
  // Options come first, then the input and output paths; `args` is a copy, so the caller's list
  // stays as it was.
  args.push_back(input);
  args.push_back(dir.path("out.spx"));
  const RunResult r = run(voxpack(), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir.path("out.spx"));
}

Bytes tones(int rate, double seconds, int right) {
  Bytes out;
  const int n = static_cast<int>(rate * seconds);
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The two amplitudes sum to 9000, well inside 16 bits, also when negated for the right
    // channel.
    const int v = static_cast<int>(6000 * std::sin(2 * M_PI * 440 * t) +
                                   3000 * std::sin(2 * M_PI * 1000 * t));
    out += le16(v);
    if (right != 0) out += le16(right * v);
  }
  return out;
}

std::vector<std::string> sorted_lines(const std::string& text, const std::string& from,
                                      const std::string& to) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Each search restarts at the beginning of the line, so `to` must not contain `from`, or the
    // loop would not end.
    for (std::size_t p; !from.empty() && (p = line.find(from)) != std::string::npos;)
      line.replace(p, from.size(), to);
    lines.push_back(line);
    // A final newline adds no empty line: "b\na\n" gives "a" and "b".
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}
