// SPDX-License-Identifier: BSD-3-Clause
// The reporters: texts formatted and said in one write each, repeats counted, failures kept.
#include "platform/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

// Whether a line is open after `text`: it ends in something shown after its last newline, or,
// with nothing but carriage returns after the text's last newline, or no newline at all, when
// one was `open` before. A text that ends by erasing its line (a carriage return, then ESC [ K)
// leaves none.
bool leaves_line_open(const char* text, std::size_t length, bool open) {
  static constexpr char ERASED[] = "\r\033[K";  // a carriage return and an erased line
  constexpr std::size_t ERASED_LENGTH = sizeof ERASED - 1;
  if (length >= ERASED_LENGTH &&
      std::memcmp(text + length - ERASED_LENGTH, ERASED, ERASED_LENGTH) == 0) {
    return false;
  }
  std::size_t at = length;
  for (; at > 0 && text[at - 1] != '\n'; --at) {
    if (text[at - 1] != '\r') return true;
  }
  return at == 0 && open;
}

}  // namespace

void Reporter::said(Said kind, const char* text, std::size_t length) {
  if (length == 0) return;
  if (kind == Said::error) {
    // Kept as data: without a leading carriage return, the mark of an error or the newline.
    static constexpr char MARK[] = "Error: ";
    constexpr std::size_t MARK_LENGTH = sizeof MARK - 1;
    std::size_t start = text[0] == '\r' ? 1 : 0;
    if (length - start >= MARK_LENGTH && std::memcmp(text + start, MARK, MARK_LENGTH) == 0)
      start += MARK_LENGTH;
    const std::size_t end = std::max(start, text[length - 1] == '\n' ? length - 1 : length);
    failure_.text.assign(text + start, end - start);
    failure_.err = cause_;
  }
  put(kind, text, length);
}

bool Failure::may_pass_later() const {
  switch (err) {
    case ENOSPC:  // no space left on the device
    case EDQUOT:  // over the disk quota
    case EIO:     // an I/O error
    case EMFILE:  // too many open files, in this process
    case ENFILE:  // or in the system
    case ENOMEM:  // out of memory
    case EAGAIN:  // a resource busy for now
    case EBUSY:
    case ENODEV:  // a device that went away
    case ENXIO:
    case ENOMEDIUM:  // a card taken out
    case ESTALE:     // a network share that went away
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

void Reporter::say_formatted(Said kind, const char* format, va_list args) {
  char line[1024];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof line) {
    said(kind, line, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // Longer than the buffer (a very long file name): formatted again, whole.
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(longer.data(), longer.size(), format, again);
    said(kind, longer.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

#define SAY_FORMATTED(kind)          \
  va_list args;                      \
  va_start(args, format);            \
  say_formatted(kind, format, args); \
  va_end(args)

void Reporter::notice(const char* format, ...) { SAY_FORMATTED(Said::notice); }
void Reporter::warning(const char* format, ...) { SAY_FORMATTED(Said::warning); }
void Reporter::error(const char* format, ...) { SAY_FORMATTED(Said::error); }
void Reporter::error_from(int err, const char* format, ...) {
  cause_ = err;
  SAY_FORMATTED(Said::error);
  cause_ = 0;
}
void Reporter::display(const char* format, ...) { SAY_FORMATTED(Said::display); }

#undef SAY_FORMATTED

void Reporter::say(Said kind, const char* text) { said(kind, text, std::strlen(text)); }

void Reporter::repeated(const char* group, Said kind, const char* text) {
  if (admit(group)) say(kind, text);
}

bool StreamReporter::admit(const char* group) {
  if (limit_ <= 0) return true;
  for (Repeats& r : repeats_) {
    if (r.group == nullptr) r.group = group;
    if (std::strcmp(r.group, group) != 0) continue;
    return ++r.count <= static_cast<std::uint64_t>(limit_);
  }
  return true;  // more groups than kept: said
}

std::string with_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void StreamReporter::say_repeats() {
  for (Repeats& r : repeats_) {
    if (r.group != nullptr && r.count > static_cast<std::uint64_t>(limit_)) {
      const std::string line =
          with_thousands(r.count - static_cast<std::uint64_t>(limit_)) + " more " + r.group + "\n";
      say(Said::warning, line.c_str());
    }
    r = Repeats();
  }
}

void Reporter::system_error(const char* name, int err) {
  error_from(err, "%s: %s\n", quoted_name(name).c_str(), std::strerror(err));
}

void Reporter::read_error(const char* path, int err) {
  error_from(err, "Error: cannot read %s: %s\n", shown_name(path, StandardStream::input).c_str(),
             std::strerror(err));
}

void Reporter::write_error(const char* path, int err) {
  error_from(err, "Error: cannot write %s: %s\n", shown_name(path, StandardStream::output).c_str(),
             std::strerror(err));
}

void Reporter::copy_error(const char* path, int err) {
  error_from(err, "Error: cannot make a temporary copy of %s: %s\n",
             shown_name(path, StandardStream::input).c_str(), std::strerror(err));
}

StreamReporter::StreamReporter(std::FILE* out) : out_(out) {}

// Each line that does not begin with the subject gets it as a prefix (after a leading carriage
// return, which the bit-rate display begins with). The prefixed text has a buffer of its own,
// kept between calls: the display says something every frame.
void StreamReporter::put(Said, const char* text, std::size_t length) {
  if (held_line_ != nullptr) held_line_->clear();
  // A text that starts with its own newline or carriage return needs none.
  const bool close_line = line_open_ && text[0] != '\r' && text[0] != '\n';
  line_open_ = leaves_line_open(text, length, line_open_);
  if (subject_.empty() && !close_line) {
    say_whole(text, length);
    return;
  }
  line_.clear();
  if (close_line) line_ += '\n';
  const std::size_t name_length = subject_.size();
  std::size_t at = 0;
  while (at < length) {
    std::size_t stop = at;
    while (stop < length && text[stop] != '\n') ++stop;
    std::size_t line = at;
    while (line < stop && text[line] == '\r') line_ += text[line++];
    const bool named =
        name_length == 0 || (stop - line > name_length &&
                             std::strncmp(text + line, subject_.c_str(), name_length) == 0 &&
                             text[line + name_length] == ':');
    if (!named && line < stop) line_.append(subject_).append(": ");
    line_.append(text + line, stop - line);
    if (stop < length) line_ += '\n';
    at = stop + 1;
  }
  say_whole(line_.data(), line_.size());
}

// One text in one write where the stream has a descriptor, so that it never tears among the
// lines of other processes on the same pipe.
void StreamReporter::say_whole(const char* text, std::size_t length) {
  std::fflush(out_);
  const int fd = fileno(out_);
  // A display that rewrites its own line (each frame's bit-rate under -V) is no line to keep
  // whole among other runs': it takes no lock.
  if (fd < 0 || std::memchr(text, '\n', length) == nullptr) {
    std::fwrite(text, 1, length, out_);
    std::fflush(out_);
    return;
  }
  write_whole(fd, text, length);
}

void CollectingReporter::put(Said kind, const char* text, std::size_t length) {
  texts.emplace_back(kind, std::string(text, length));
}

std::string CollectingReporter::all() const {
  std::string joined;
  for (const auto& t : texts) joined += t.second;
  return joined;
}

LibraryNotices::LibraryNotices() {
  std::FILE* notices = fopencookie(this, "w", {nullptr, write_line, nullptr, nullptr});
  if (notices == nullptr) return;
  setvbuf(notices, nullptr, _IONBF, 0);
  real_stderr_ = stderr;
  stderr = notices;
}

LibraryNotices::~LibraryNotices() {
  if (real_stderr_ == nullptr) return;
  if (!pending_.empty()) std::fwrite(pending_.data(), 1, pending_.size(), real_stderr_);
  reporter_ = nullptr;
  std::FILE* notices = stderr;
  stderr = real_stderr_;
  std::fclose(notices);
}

ssize_t LibraryNotices::write_line(void* cookie, const char* buffer, size_t size) {
  auto* self = static_cast<LibraryNotices*>(cookie);
  self->pending_.append(buffer, size);
  std::size_t newline;
  while ((newline = self->pending_.find('\n')) != std::string::npos) {
    const std::string line = self->pending_.substr(0, newline + 1);
    self->pending_.erase(0, newline + 1);
    if (self->reporter_ != nullptr) {
      self->reporter_->repeated("codec notices", Said::warning, line.c_str());
    } else {
      std::fwrite(line.data(), 1, line.size(), self->real_stderr_);
    }
  }
  return static_cast<ssize_t>(size);
}

const char* display_name(const char* path, StandardStream dash_means) {
  if (path[0] != '-' || path[1] != '\0') return path;
  return dash_means == StandardStream::input ? "standard input" : "standard output";
}

bool is_utf8(const char* name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t n = std::strlen(name);
  while (n > 0) {
    const int k = utf8_sequence_length(p, n);
    if (k == 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::string quoted_name(const char* name) {
  bool plain = true;
  for (const char* c = name; *c != '\0' && plain; ++c) {
    plain = static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F;
  }
  if (plain && is_utf8(name)) return name;
  // The shell-escape style of GNU ls: quoted runs, and $'\NNN' for each other byte.
  std::string out;
  bool in_quotes = false;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t n = std::strlen(name);
  while (n > 0) {
    const int k = utf8_sequence_length(p, n);
    const bool printable = k > 1 || (k == 1 && *p >= 0x20 && *p != 0x7F);
    if (printable) {
      if (!in_quotes) out += '\'';
      in_quotes = true;
      if (*p == '\'') {
        out += "'\\''";
      } else {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(k));
      }
    } else {
      if (in_quotes) out += '\'';
      in_quotes = false;
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "$'\\%03o'", *p);
      out += escaped;
    }
    const std::size_t step = printable ? static_cast<std::size_t>(k) : 1;
    p += step;
    n -= step;
  }
  if (in_quotes) out += '\'';
  return out;
}

std::string shown_name(const char* path, StandardStream dash_means) {
  return quoted_name(display_name(path, dash_means));
}

std::string shell_word(const char* text) {
  // A name that begins with a dash would be taken for an option.
  if (text[0] == '-' && text[1] != '\0') return shell_word(("./" + std::string(text)).c_str());
  if (*text != '\0' && std::strspn(text,
                                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789_-./+=:,@%") == std::strlen(text)) {
    return text;
  }
  // Control characters and bytes that are not UTF-8 are written as $'\NNN', never as they are.
  const std::string quoted = quoted_name(text);
  if (quoted != text) return quoted;
  std::string word = "'";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\'') {
      word += "'\\''";
    } else {
      word += *c;
    }
  }
  return word + "'";
}
