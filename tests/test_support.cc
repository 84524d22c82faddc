// SPDX-License-Identifier: BSD-3-Clause
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Supports the tests with scratch directories, whole-file reads and writes, child processes and
// hand-built WAV bytes. File contents, captured output and samples all travel as byte strings, so
// what the builders make can go to disk or into a stream, and what a program prints can be decoded
// by the same helpers. Running a program relies on a scratch directory and the file reader to
// collect its output. The WAV builders nest, from little-endian integers through chunks to a
// complete file.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "voxtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner access to the root again, since a test may have taken it away and removal
  // would then fail. Errors go to ec so that the destructor does not throw.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Takes the current position as the length, so the stream must stand at its end on entry. The
// final seek puts it back there, so that later writes append, including those ReportCapture sends
// through a descriptor sharing this offset.
Bytes contents_of(std::FILE* stream) {
  std::fflush(stream);
  const long end = std::ftell(stream);
  Bytes b(static_cast<std::size_t>(end), '\0');
  std::rewind(stream);
  const std::size_t got = std::fread(b.data(), 1, b.size(), stream);
  b.resize(got);
  std::fseek(stream, 0, SEEK_END);
  return b;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  TempDir capture;
  const std::string out_path =
      options.stdout_path.empty() ? capture.path("out") : options.stdout_path;
  const std::string err_path = capture.path("err");
  const pid_t pid = fork();
  if (pid == 0) {
    // Comes before the opens and execv, so relative stdin, stdout and program paths resolve
    // against cwd. Status 126 marks a failed setup step, 127 a failed execv.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying; the strings in options outlive it here because
    // the child goes straight on to execv or _exit.
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    if (options.file_size_limit >= 0) {
      // Soft and hard limits are equal, so an unprivileged program cannot raise its own limit.
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    const int in =
        options.stdin_fd >= 0 ? options.stdin_fd : open(options.stdin_path.c_str(), O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(err, 2);
    if (options.close_stdout) {
      close(1);
    } else {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
      dup2(out, 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills wstatus, so a timeout normally gives status 128 + 9 =
      // 137.
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // With a stdout_path given, out stays empty and the caller reads that file itself.
  if (options.stdout_path.empty()) result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string voxpack() { return VOXPACK_PATH; }
std::string voxunpack() { return VOXUNPACK_PATH; }
std::string sample_wav() { return SAMPLE_WAV; }
std::string expected_dir() { return EXPECTED_DIR; }
std::string golden_dir() { return GOLDEN_DIR; }

// Pointers are taken only after the program name is inserted, because the insertion moves the
// strings. The closing null is not counted by argc().
Argv::Argv(const std::string& program, std::vector<std::string> args) : args_(std::move(args)) {
  args_.insert(args_.begin(), program);
  for (auto& a : args_) pointers_.push_back(a.data());
  pointers_.push_back(nullptr);
  optind = 0;  // a fresh getopt scan for every parse
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

Bytes le16(int v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

Bytes le32(std::uint32_t v) {
  Bytes b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// The size field leaves out the pad byte: 3 content bytes store size 3 but take 8 + 3 + 1 = 12
// bytes.
Bytes chunk(const std::string& id, const Bytes& content) {
  Bytes c = id + le32(static_cast<std::uint32_t>(content.size())) + content;
  if (content.size() % 2 != 0) c += '\0';
  return c;
}

// For 2 channels, 8000 Hz and 16 bits, the byte rate is 32000 and the block size 4.
Bytes fmt_content(int tag, int channels, std::uint32_t rate, int bits) {
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
         le16(channels * bits / 8) + le16(bits);
}

Bytes wav_file(int channels, std::uint32_t rate, int bits, const Bytes& data) {
  const Bytes body =
      "WAVE" + chunk("fmt ", fmt_content(1, channels, rate, bits)) + chunk("data", data);
  // The RIFF size excludes its own 8-byte header: 100 data bytes give 4 + 24 + 108 = 136, in a
  // 144-byte file.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::uint32_t u32_at(const Bytes& b, std::size_t offset) {
  std::uint32_t v = 0;
  // Goes from the highest byte down; at() throws if the four bytes run past the end.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(offset + i));
  return v;
}

std::string hex(const Bytes& b, std::size_t limit) {
  std::ostringstream s;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < b.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    s << digits[c >> 4] << digits[c & 15] << ((i % 16 == 15) ? '\n' : ' ');
  }
  if (b.size() > limit) s << "... (" << b.size() << " bytes)";
  return s.str();
}

std::vector<int> samples_of(const Bytes& pcm) {
  std::vector<int> v(pcm.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The unsigned casts stop a low byte of 0x80 or more from sign-extending over the high one. FF
    // FF gives 65535, then -1 as int16_t. An odd last byte is ignored.
    v[i] = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                     (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
  }
  return v;
}

double rms(const Bytes& pcm, std::size_t from) {
  // An offset at or past the end yields level 0; an odd one would pair bytes of neighbouring
  // samples.
  const std::vector<int> v = samples_of(from < pcm.size() ? pcm.substr(from) : Bytes());
  double sum = 0;
  for (const int x : v) sum += static_cast<double>(x) * x;
  return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

Bytes tone(int count, int amplitude) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    // One 440 Hz cycle spans about 18.2 samples. The cast truncates toward zero, and le16 keeps 16
    // bits, so amplitudes above 32767 would wrap.
    const int v = static_cast<int>(amplitude * std::sin(i * 2 * M_PI * 440.0 / 8000.0));
    b += le16(v);
  }
  return b;
}
