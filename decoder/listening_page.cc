// SPDX-License-Identifier: BSD-3-Clause
// The page's rows: the outputs below a folder and their figures files, read and checked, put
// into the page's data, and the page written as an output of its own.
#include "decoder/listening_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "common/json_text.h"
#include "decoder/message_figures.h"
#include "decoder/output_naming.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace {

// The outputs a page lists: the containers a browser's player may play, by their suffixes.
bool is_listed_output(const char* name) { return container_by_name(name) != Container::raw; }

// `path` as a relative URL: every byte but letters, digits, "-._~" and "/" percent-encoded,
// so that any name links to its own file.
std::string url_of(const std::string& path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string url;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += HEX[c >> 4];
      url += HEX[c & 15];
    }
  }
  return url;
}

// The figures kept beside the output `name` in the folder `dir`, or "" for none.
std::string figures_of(int dir, const char* name) {
  const int fd = openat(dir, figures_name(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, 4096> buffer{};  // a record is some 300 bytes
  const ssize_t got = read(fd, buffer.data(), buffer.size());
  close(fd);
  if (got <= 0 || static_cast<std::size_t>(got) == buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// Where the value of "key" begins in the figures `text`, or npos.
std::size_t value_at(const std::string& text, const char* key, std::size_t from = 0) {
  const std::string quoted = std::string("\"") + key + "\": ";
  const std::size_t at = text.find(quoted, from);
  return at == std::string::npos ? at : at + quoted.size();
}

// The number kept as "key", or `none`.
double number_of(const std::string& text, const char* key, double none) {
  const std::size_t at = value_at(text, key);
  if (at == std::string::npos) return none;
  char* end = nullptr;
  const double v = std::strtod(text.c_str() + at, &end);
  return end != text.c_str() + at && std::isfinite(v) ? v : none;
}

// The string kept as "key" from `from` on, of the characters in `allowed` only.
std::string string_of(const std::string& text, const char* key, const char* allowed,
                      std::size_t from = 0) {
  std::size_t at = value_at(text, key, from);
  std::string value;
  if (at == std::string::npos || text[at] != '"') return value;
  for (++at; at < text.size() && text[at] != '"' && value.size() < 256; ++at) {
    if (std::strchr(allowed, text[at]) != nullptr) value += text[at];
  }
  return value;
}

// The recorded time of the figures `text` in seconds since 1970, or `none`.
double recorded_of(const std::string& text, double none) {
  const std::string when = string_of(text, "recorded", "0123456789-:TZ.");
  struct tm t {};
  if (strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &t) == nullptr) return none;
  return static_cast<double>(timegm(&t));
}

// The tones and keys heard, as the page shows them: "busy 2.0 s; keys 12#".
std::string heard_of(const std::string& text) {
  std::string heard;
  for (std::size_t at = value_at(text, "kind"); at != std::string::npos;
       at = value_at(text, "kind", at)) {
    const std::string kind = string_of(text, "kind", "abcdefghijklmnopqrstuvwxyz ", at - 8);
    char seconds[32];
    std::snprintf(
        seconds, sizeof seconds, " %.1f s",
        std::strtod(text.c_str() + std::min(text.size(), value_at(text, "seconds", at)), nullptr));
    heard += (heard.empty() ? "" : ", ") + kind + seconds;
  }
  const std::string keys = string_of(text, "dtmf", "0123456789*#ABCD");
  if (!keys.empty()) heard += (heard.empty() ? "keys " : "; keys ") + keys;
  return heard;
}

// A number for the page's data: a whole one without a point, else two decimals.
void append_number(std::string& out, double v) {
  char text[32];
  std::snprintf(text, sizeof text, v == std::floor(v) && std::fabs(v) < 1e15 ? "%.0f" : "%.2f", v);
  out += text;
}

struct Walk {
  std::string folders;  // the JSON strings of the folders, then their links
  int folder_count = 0;
  std::string rows;  // the JSON rows so far, each on a line of its own
  int messages = 0;
  int error = 0;  // the errno of a folder that could not be read
  std::string unread;
};

// The row of the output `name` in `dir`, the folder numbered `folder` on the page: [folder,
// name, its link where it is not the folder's link and the name, its time, then, where its
// figures were kept, seconds, speech, tones and keys, damaged records, bytes passed over,
// waveform and the batch's --min-speech].
void add_row(int dir, const std::string& name, const std::string& path, int folder,
             const struct stat& st, Walk& w) {
  std::string& r = w.rows;
  r += w.messages == 0 ? "\n[" : ",\n[";
  r += std::to_string(folder) + ',';
  append_json_string(r, name, JsonIn::script);
  r += ',';
  const std::string url = url_of(name);
  if (url == name) {
    r += '0';
  } else {
    append_json_string(r, url_of(path), JsonIn::script);
  }
  r += ',';
  std::string figures = figures_of(dir, name.c_str());
  if (number_of(figures, "output_bytes", -1) != static_cast<double>(st.st_size)) figures.clear();
  append_number(r, recorded_of(figures, static_cast<double>(st.st_mtim.tv_sec)));
  if (!figures.empty()) {
    for (const char* key : {"seconds", "speech_seconds"}) {
      r += ',';
      append_number(r, number_of(figures, key, -1));
    }
    r += ',';
    append_json_string(r, heard_of(figures), JsonIn::script);
    for (const char* key : {"damaged_records", "skipped_bytes"}) {
      r += ',';
      append_number(r, number_of(figures, key, 0));
    }
    r += ',';
    append_json_string(
        r,
        string_of(figures, "peaks",
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        JsonIn::script);
    r += ',';
    append_number(r, number_of(figures, "min_speech", -1));
  }
  r += ']';
  ++w.messages;
}

constexpr int MAX_DEPTH = 64;

// Adds a row for every output in the folder `dir` (`folder` below the page's, "" for its own)
// and below it. Links are not followed.
void walk(int dir, const std::string& folder, int depth, Walk& w) {
  DIR* listing = fdopendir(dir);
  if (listing == nullptr) {
    close(dir);
    return;
  }
  std::vector<std::string> names;
  for (dirent* e; (e = readdir(listing)) != nullptr;) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);  // hidden: figures, temporaries
  }
  int number = -1;  // the folder's on the page, once it has an output
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = folder.empty() ? name : folder + "/" + name;
    if (S_ISDIR(st.st_mode) && depth < MAX_DEPTH) {
      const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        walk(sub, path, depth + 1, w);
      } else if (w.error == 0) {
        w.error = errno;
        w.unread = path;
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) || !is_listed_output(name.c_str())) continue;
    if (number < 0) {
      number = w.folder_count++;
      w.folders += number == 0 ? "\n[" : ",\n[";
      append_json_string(w.folders, folder, JsonIn::script);
      w.folders += ',';
      append_json_string(w.folders, url_of(folder), JsonIn::script);
      w.folders += ']';
    }
    add_row(dir, name, path, number, st, w);
  }
  closedir(listing);
}

}  // namespace

int make_listening_page(const char* folder, bool quiet, Reporter& reporter) {
  const int top = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    reporter.error("Error: cannot read the folder %s: %s\n", quoted_name(folder).c_str(),
                   std::strerror(errno));
    return EXIT_FAILED;
  }
  Walk w;
  walk(dup(top), "", 0, w);
  if (w.error != 0) {
    reporter.warning("Warning: cannot read the folder %s: %s; its messages are not on the page\n",
                     quoted_name((std::string(folder) + "/" + w.unread).c_str()).c_str(),
                     std::strerror(w.error));
  }
  const std::string html =
      listening_page_html("{\"folders\": [" + w.folders + "],\n\"rows\": [" + w.rows + "]}");

  OutputPlan plan;
  plan.path = std::string(folder) + "/index.html";
  plan.placement = Placement::replace;
  plan.dir_fd = top;
  plan.leaf = "index.html";
  NamedOutput output(plan, reporter);
  std::FILE* out = output.open();
  bool written = out != nullptr;
  if (written) {
    written = write_bytes(html.data(), html.size(), out) == html.size() && std::fflush(out) == 0;
    const int error = errno;
    const int close_error = output.close();
    if (!written || close_error != 0) {
      reporter.write_error(output.name(), written ? close_error : error);
      output.abandon();
      written = false;
    } else {
      written = output.commit();
    }
  }
  close(top);
  if (!written) return EXIT_FAILED;
  if (!quiet) {
    reporter.notice("Wrote %s: %d message%s\n", quoted_name(plan.path.c_str()).c_str(), w.messages,
                    w.messages == 1 ? "" : "s");
  }
  return EXIT_DONE;
}
