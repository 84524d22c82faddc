// SPDX-License-Identifier: BSD-3-Clause
// Helpers for the tests: temporary directories, files, spawning the real programs, WAV bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using Bytes = std::string;

// A fresh directory, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& root() const { return dir_; }

 private:
  std::string dir_;
};

Bytes read_file(const std::string& path);
// Every entry of the folder `dir`, hidden ones included ("." and ".." left out).
std::set<std::string> entries(const std::string& dir);
void write_file(const std::string& path, const Bytes& bytes);

// A real stdio stream holding `bytes`, positioned at its start (closed by the caller).
std::FILE* stream_of(const Bytes& bytes);
// Everything written to `stream` so far.
Bytes contents_of(std::FILE* stream);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  Bytes out;
  Bytes err;
};

struct RunOptions {
  std::string stdin_path = "/dev/null";  // what standard input reads
  std::string stdout_path;               // where standard output goes; empty: captured
  bool close_stdout = false;             // run with standard output closed
  std::string cwd;                       // working directory; empty: unchanged
  int timeout_seconds = 60;
  int stdin_fd = -1;             // an open descriptor to read instead of stdin_path
  long file_size_limit = -1;     // RLIMIT_FSIZE in bytes: writes past it fail (EFBIG)
  std::vector<std::string> env;  // NAME=VALUE, set for the program
};

// Runs `program` with `args`, waiting at most the timeout; its output is captured.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

std::string voxpack();
std::string voxunpack();
std::string sample_wav();
std::string expected_dir();
std::string golden_dir();

// An argv for a parser under test: the program name, then `args`; getopt's scan is reset.
class Argv {
 public:
  Argv(const std::string& program, std::vector<std::string> args);
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// The arguments joined by blanks, to name a table row.
std::string joined(const std::vector<std::string>& args);

// Little-endian helpers and a WAV file builder for headers of every shape.
Bytes le16(int v);
Bytes le32(std::uint32_t v);
Bytes chunk(const std::string& id, const Bytes& content);
Bytes fmt_content(int tag, int channels, std::uint32_t rate, int bits);
Bytes wav_file(int channels, std::uint32_t rate, int bits, const Bytes& data);

// Reads a 32-bit little-endian value at `offset`.
std::uint32_t u32_at(const Bytes& b, std::size_t offset);

// A hex dump of the first bytes, for failure messages.
std::string hex(const Bytes& b, std::size_t limit = 64);

// 16-bit little-endian samples as integers.
std::vector<int> samples_of(const Bytes& pcm);

// The level of 16-bit little-endian samples from byte `from` on: their root mean square.
double rms(const Bytes& pcm, std::size_t from = 0);

// `count` 16-bit mono samples of a tone at 8000 Hz, as little-endian bytes.
Bytes tone(int count, int amplitude = 8000);
