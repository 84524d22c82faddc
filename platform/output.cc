// SPDX-License-Identifier: BSD-3-Clause
// Named outputs: the folder walked and checked, the temporary file made, locked and placed at
// its name, stale temporary files of killed runs removed, and the signal handlers that clean
// up after a run that is ended.
#include "platform/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The signals whose default action ends the process, and that take the temporary file away
// first; with the real-time signals (SIGRTMIN to SIGRTMAX, known only at run time). SIGKILL
// cannot be caught: an unnamed temporary file is what leaves nothing then. SEGV, BUS, FPE and
// ILL are left to their default: after them nothing can be trusted to run.
constexpr int HANDLED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,  SIGALRM, SIGUSR1,
                                   SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,  SIGPIPE, SIGPWR,
                                   SIGSYS,  SIGTRAP, SIGABRT,   SIGSTKFLT};

// A temporary file of a run older than this, whose lock no run holds, was left by a run that
// was killed; a younger one may be a run's that has not locked it yet.
constexpr time_t STALE_SECONDS = 60;

// The temporary file of the output in progress, while it has a name: the folder's descriptor
// (-1: none) and the name in it. Read by the signal handler, so plain storage.
volatile sig_atomic_t tracked_dir = -1;
char tracked_name[NAME_MAX + 1];

bool unnamed_allowed = true;

extern "C" void remove_temporary_and_reraise(int signal_number) {
  const int dir = tracked_dir;
  if (dir >= 0) unlinkat(dir, tracked_name, 0);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered once the handler returns
}

// Holds every signal that can be held back while it lives (for a few system calls), so that
// creating or renaming a temporary name and telling the handler about it happen as one step.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void track(int dir, const std::string& name) {
  std::snprintf(tracked_name, sizeof tracked_name, "%s", name.c_str());
  tracked_dir = dir;
}

void untrack() { tracked_dir = -1; }

// The signal handlers that take a temporary name away, set up once, when the first such name
// is about to exist: a run that never makes one (an unnamed file goes with the process by
// itself) makes no call for them.
void clean_up_on_signals_once() {
  static const bool handled = (clean_up_output_on_signals(), true);
  (void)handled;
}

// A fresh temporary name for the entry `leaf`: ".LEAF.XXXXXX.voxpart" (a long leaf shortened
// so that the name fits).
std::string temporary_name(const std::string& leaf) {
  static unsigned long counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                      (static_cast<unsigned long>(getpid()) << 16) ^ (++counter * 2654435761UL);
  static const char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char tag[7];
  for (int i = 0; i < 6; ++i) {
    tag[i] = DIGITS[mix % 36];
    mix /= 36;
  }
  tag[6] = '\0';
  return "." + leaf.substr(0, 200) + "." + tag + ".voxpart";
}

// Gives the unnamed file open as `fd` the name `name` in `dir`. Returns 0 or the errno.
int link_unnamed(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
  // Without the capability that AT_EMPTY_PATH needs, the descriptor's link in /proc does it.
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc_path, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Splits `path` into its folder and its last entry ("x": ".", "x"; "/x": "/", "x").
void split_path(const std::string& path, std::string& dir, std::string& leaf) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    leaf = path;
    return;
  }
  dir = slash == 0 ? "/" : path.substr(0, slash);
  leaf = path.substr(slash + 1);
}

// Whether `real_dir` is a process's folder of open descriptors (/proc/self/fd, /proc/PID/fd,
// where /dev/fd and /dev/stdout lead): a name there is the descriptor as it was opened.
bool is_descriptor_folder(const char* real_dir) {
  if (std::strncmp(real_dir, "/proc/", 6) != 0) return false;
  const char* at = real_dir + 6;
  if (std::strncmp(at, "self", 4) == 0) {
    at += 4;
  } else {
    const char* digits = at;
    while (*at >= '0' && *at <= '9') ++at;
    if (at == digits) return false;
  }
  return std::strcmp(at, "/fd") == 0;
}

// The folder part of `path`, as messages name it.
std::string folder_of(const std::string& path) {
  std::string dir;
  std::string leaf;
  split_path(path, dir, leaf);
  return dir;
}

// Whether the folder `dir` is shared: sticky and writable by all, as /tmp is.
bool is_shared(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// Puts the names of `path` (empty names and "." left out) in front of those still to walk in
// `names`, which holds them in reverse: a link's target is walked before the rest of the path.
void push_names(const std::string& path, std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(at, slash - at);
    if (!name.empty() && name != ".") found.push_back(std::move(name));
    at = slash + 1;
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) names.push_back(std::move(*it));
}

}  // namespace

bool owned_as_the_kernel_wants(const struct stat& dir, const struct stat& entry) {
  return !is_shared(dir) || entry.st_uid == dir.st_uid || entry.st_uid == geteuid();
}

int open_folder_walked(const std::string& path, std::string& real, std::string& refused) {
  refused.clear();
  auto start = [&real](bool absolute) {
    if (absolute) {
      real = "/";
      return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
    real = cwd;
    return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  };
  int at = start(!path.empty() && path[0] == '/');
  if (at < 0) return -1;
  std::vector<std::string> names;  // still to walk, the next one last
  push_names(path, names);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == "..") {  // never a link: the folder above, as the path now stands
      const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int err = errno;
      ::close(at);
      if (up < 0) {
        errno = err;
        return -1;
      }
      at = up;
      const std::size_t slash = real.rfind('/');
      real.erase(slash == 0 ? 1 : slash);
      continue;
    }
    struct stat entry {};
    if (fstatat(at, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::close(at);
      errno = err;
      return -1;
    }
    const std::string reached = real == "/" ? "/" + name : real + "/" + name;
    if (S_ISLNK(entry.st_mode)) {
      struct stat folder {};
      char target[PATH_MAX];
      ssize_t n = -1;
      if (++links > 40) {
        errno = ELOOP;
      } else if (fstat(at, &folder) == 0 && !owned_as_the_kernel_wants(folder, entry)) {
        refused = reached;
        errno = EACCES;
      } else {
        n = readlinkat(at, name.c_str(), target, sizeof target - 1);
      }
      if (n < 0) {
        const int err = errno;
        ::close(at);
        errno = err;
        return -1;
      }
      target[n] = '\0';
      push_names(target, names);
      if (target[0] == '/') {
        ::close(at);
        at = start(true);
        if (at < 0) return -1;
      }
      continue;
    }
    const int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(at);
    if (next < 0) {
      errno = err == ELOOP ? ENOTDIR : err;  // swapped for a link since the look: not followed
      return -1;
    }
    at = next;
    real = reached;
  }
  return at;
}

void fail_writes_past_the_size_limit() {
  // A file-size limit fails the write (EFBIG), which the run reports, instead of ending it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void clean_up_output_on_signals() {
  struct sigaction cleanup {};
  cleanup.sa_handler = remove_temporary_and_reraise;
  cleanup.sa_mask = handled_signals();
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (sigismember(&cleanup.sa_mask, signal_number) != 1) continue;
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    sigaction(signal_number, &cleanup, nullptr);
  }
  fail_writes_past_the_size_limit();
}

void allow_unnamed_temporary_files(bool allowed) { unnamed_allowed = allowed; }

NamedOutput::NamedOutput(OutputPlan plan, Reporter& reporter, StandardOutput standard,
                         StreamBuffer buffer)
    : plan_(std::move(plan)), reporter_(reporter), standard_(standard), buffer_(buffer) {
  if (plan_.placement == Placement::follow) return;
  dir_ = plan_.dir_fd;
  leaf_ = plan_.leaf;
  struct stat st {};
  if (plan_.placement != Placement::create &&
      fstatat(dir_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    replacing_ = true;
    replaced_ = st;
  }
}

NamedOutput::~NamedOutput() {
  if (!committed_) abandon();
  if (owns_dir_) ::close(dir_);
}

bool NamedOutput::differs_from(std::FILE* input) {
  const char* path = plan_.path.c_str();
  if (path[0] == '\0') return true;
  struct stat in_st {};
  struct stat out_st {};
  // With standard output closed, the input took its descriptor: no file is written through it.
  if (fstat(fileno(input), &in_st) != 0 || (is_dash(path) && fileno(input) == fileno(stdout))) {
    return true;
  }
  // Standard output is what it was opened on by the shell: `>> in` and `1<> in` name the input.
  int found = 0;
  if (is_dash(path)) {
    found = fstat(fileno(stdout), &out_st);
  } else if (plan_.placement == Placement::follow) {
    found = stat(path, &out_st);
  } else {
    found = fstatat(dir_, leaf_.c_str(), &out_st, AT_SYMLINK_NOFOLLOW);
  }
  if (found != 0 || !S_ISREG(in_st.st_mode) || in_st.st_dev != out_st.st_dev ||
      in_st.st_ino != out_st.st_ino) {
    return true;
  }
  if (is_dash(path)) {
    reporter_.error("Error: standard output is the input file; refusing to overwrite it\n");
  } else {
    reporter_.error("Error: the output %s is the input file; refusing to overwrite it\n",
                    quoted_name(path).c_str());
  }
  return false;
}

// Works out what the name the user gave means: follows its links to the entry the output
// replaces or creates, as the kernel would follow them for this process (its folders walked
// one name at a time, the shared-folder rule applied to every link on the way), and opens that
// entry's folder. What is no regular file (a device, FIFO or socket), and a descriptor named
// through /proc/self/fd or /dev/fd, is written directly. False after reporting a file or link
// that may not be written or followed, or a folder that cannot be reached.
bool NamedOutput::resolve() {
  std::string current = plan_.path;
  for (int hop = 0; hop < 40; ++hop) {
    std::string dir;
    std::string leaf;
    split_path(current, dir, leaf);
    if (leaf.empty()) break;  // opening it directly says what is wrong
    std::string real_dir;
    std::string refused;
    const int folder = open_folder_walked(dir, real_dir, refused);
    if (folder < 0) {
      if (!refused.empty()) {
        reporter_.error(
            "Error: %s is another user's link in a shared folder; refusing to follow it\n",
            quoted_name(refused.c_str()).c_str());
      } else {
        reporter_.system_error(plan_.path.c_str(), errno);
      }
      return false;
    }
    struct stat dir_st {};
    if (is_descriptor_folder(real_dir.c_str()) || fstat(folder, &dir_st) != 0) {
      ::close(folder);
      break;
    }
    struct stat st {};
    const bool absent = fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    if (absent && errno != ENOENT) {
      ::close(folder);
      break;
    }
    if (absent) st = {};
    if (!absent && S_ISLNK(st.st_mode)) {
      if (!owned_as_the_kernel_wants(dir_st, st)) {
        ::close(folder);
        reporter_.error(
            "Error: %s is another user's link in a shared folder; refusing to follow it\n",
            quoted_name(current.c_str()).c_str());
        return false;
      }
      char target[PATH_MAX];
      const ssize_t n = readlinkat(folder, leaf.c_str(), target, sizeof target - 1);
      ::close(folder);
      if (n < 0) break;
      target[n] = '\0';
      current = target[0] == '/' ? std::string(target) : real_dir + "/" + target;
      continue;
    }
    if (!absent && !S_ISREG(st.st_mode)) {
      ::close(folder);
      break;
    }
    if (!absent && !owned_as_the_kernel_wants(dir_st, st)) {
      ::close(folder);
      reporter_.error(
          "Error: %s is another user's file in a shared folder; refusing to replace it\n",
          quoted_name(current.c_str()).c_str());
      return false;
    }
    if (!absent && faccessat(folder, leaf.c_str(), W_OK, 0) != 0) {
      const int err = errno;
      ::close(folder);
      reporter_.system_error(plan_.path.c_str(), err);
      return false;
    }
    dir_ = folder;
    owns_dir_ = true;
    folder_ = dir;
    leaf_ = leaf;
    replacing_ = !absent;
    replaced_ = st;
    return true;
  }
  direct_ = true;
  return true;
}

std::FILE* NamedOutput::open_directly() {
  std::FILE* file = std::fopen(plan_.path.c_str(), "wb");
  if (file == nullptr) {
    reporter_.system_error(plan_.path.c_str(), errno);
    return nullptr;
  }
  set_stream_buffer(file, true, buffer_);
  stream_ = StreamHandle(file, Ownership::owned);
  return stream_.get();
}

// A new temporary file in the output's folder, open for writing: unnamed where the system
// allows, else named, created exclusively and never through a link, and registered for the
// signal handler before it can hold a byte. -1 with errno set when none can be made.
int NamedOutput::create_temporary() {
  int fd = -1;
  if (unnamed_allowed && access("/proc/self/fd", X_OK) == 0) {
    fd = openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }
  if (fd < 0 && (!unnamed_allowed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
                 errno == ENOENT)) {
    // No unnamed files here: a named one, created exclusively and never through a link.
    clean_up_on_signals_once();
    SignalsHeld held;
    errno = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && errno == EEXIST; ++attempt) {
      const std::string name = temporary_name(leaf_);
      fd = openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        temp_name_ = name;
        track(dir_, name);
      }
    }
  }
  // The lock says "a run still writes this" to any run that finds the name; it lasts as long as
  // the descriptor, whatever names the file gets. Where the filesystem cannot lock, none.
  if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// Removes the temporary files that killed runs left in the output's folder: this user's
// ".NAME.XXXXXX.voxpart" files older than a minute whose lock nobody holds. Once a folder for
// each process (the last few folders are remembered), so that a batch looks once; and with
// no allocation, the folder read with getdents64 into a buffer of its own.
void NamedOutput::remove_stale_temporaries() {
  static std::array<std::pair<dev_t, ino_t>, 16> looked{};
  static std::size_t next = 0;
  struct stat dir_st {};
  if (fstat(dir_, &dir_st) != 0) return;
  for (const auto& [dev, ino] : looked) {
    if (dev == dir_st.st_dev && ino == dir_st.st_ino) return;
  }
  looked[next++ % looked.size()] = {dir_st.st_dev, dir_st.st_ino};
  const int listing = openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  const time_t now = time(nullptr);
  alignas(dirent64) std::array<char, 8192> buffer;
  for (long got; (got = syscall(SYS_getdents64, listing, buffer.data(), buffer.size())) > 0;) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      remove_if_stale(entry->d_name, now);
    }
  }
  ::close(listing);
}

void NamedOutput::remove_if_stale(const char* name, time_t now) {
  constexpr char SUFFIX[] = ".voxpart";
  constexpr std::size_t SUFFIX_LENGTH = sizeof SUFFIX - 1;
  const std::size_t length = std::strlen(name);
  if (name[0] != '.' || length <= SUFFIX_LENGTH + 1 ||
      std::strcmp(name + length - SUFFIX_LENGTH, SUFFIX) != 0) {
    return;
  }
  struct stat st {};
  if (fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid() || now - st.st_mtime < STALE_SECONDS) {
    return;
  }
  const int fd = openat(dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dir_, name, 0);
    } else if (errno != EWOULDBLOCK && plan_.verbose) {
      reporter_.notice(
          "Note: left %s/%s, a temporary file of another run: this filesystem cannot lock it "
          "to tell whether that run still writes it (%s)\n",
          quoted_name((folder_.empty() ? folder_of(plan_.path) : folder_).c_str()).c_str(),
          quoted_name(name).c_str(), std::strerror(errno));
    }
  }
  ::close(fd);
}

bool NamedOutput::check() {
  if (is_dash(plan_.path.c_str()) || plan_.path.empty() || dir_ >= 0 || direct_) return true;
  return resolve();
}

std::FILE* NamedOutput::open() {
  if (is_dash(plan_.path.c_str())) {
    direct_ = true;
    set_binary_mode(stdout);
    set_stream_buffer(stdout, true, buffer_);
    stream_ = StreamHandle(
        stdout, standard_ == StandardOutput::owned ? Ownership::owned : Ownership::borrowed);
    return stream_.get();
  }
  if (dir_ < 0 && !resolve()) return nullptr;
  if (direct_) return open_directly();

  if (replacing_ && plan_.placement != Placement::follow) {
    struct stat dir_st {};
    if (fstat(dir_, &dir_st) == 0 && !owned_as_the_kernel_wants(dir_st, replaced_)) {
      reporter_.error(
          "Error: %s is another user's file in a shared folder; refusing to replace it\n",
          quoted_name(plan_.path.c_str()).c_str());
      return nullptr;
    }
  }
  remove_stale_temporaries();
  int fd = create_temporary();
  if (fd < 0) {
    // Never written in place instead: a run that fails or is ended would leave it cut.
    const int err = errno;
    const std::string folder = folder_.empty() ? folder_of(plan_.path) : folder_;
    if (replacing_) {
      reporter_.error_from(err, "Error: cannot write a temporary file in %s: %s; %s is unchanged\n",
                           quoted_name(folder.c_str()).c_str(), std::strerror(err),
                           quoted_name(plan_.path.c_str()).c_str());
    } else {
      reporter_.error_from(err, "Error: cannot write a temporary file in %s: %s\n",
                           quoted_name(folder.c_str()).c_str(), std::strerror(err));
    }
    return nullptr;
  }
  if (replacing_) {
    // The replaced file's owner and group where that is allowed, then its mode.
    if (fchown(fd, replaced_.st_uid, replaced_.st_gid) != 0) {
      // not allowed: the new file stays ours
    }
    fchmod(fd, replaced_.st_mode & 07777);
  }
  temporary_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // kept to name the file after the stream closes
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr || temporary_ < 0) {
    const int err = errno;
    if (file != nullptr)
      std::fclose(file);
    else
      ::close(fd);
    forget_temporary();
    reporter_.system_error(plan_.path.c_str(), err);
    return nullptr;
  }
  set_stream_buffer(file, true, buffer_);
  stream_ = StreamHandle(file, Ownership::owned);
  return stream_.get();
}

int NamedOutput::close() { return stream_.close(); }

// Another run took the name between the check and the commit: whether this run still puts its
// output there (the plan replaces what is there), else drops it, quietly: taken() says so.
bool NamedOutput::name_taken() {
  if (plan_.replace_if_taken) return true;
  taken_ = true;
  forget_temporary();
  return false;
}

// The unnamed temporary file takes its name: linked to it when the name must be free, else
// linked to a temporary name and renamed onto it.
bool NamedOutput::place_unnamed() {
  // A free name is linked to at once: no named temporary file, not even for a moment.
  const int linked = link_unnamed(temporary_, dir_, leaf_.c_str());
  if (linked == 0) return true;
  if (plan_.placement == Placement::create) {
    if (linked != EEXIST) {
      reporter_.write_error(plan_.path.c_str(), linked);
      return false;
    }
    if (!name_taken()) return false;  // else on to replacing it
  }
  // Replacing: a name of its own for the moment between the link and the rename, the signals
  // held back. None can end the run while the name exists (one that comes meanwhile acts once
  // the name is gone), so no handler is set up to remove it.
  SignalsHeld held;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    const std::string name = temporary_name(leaf_);
    err = link_unnamed(temporary_, dir_, name.c_str());
    if (err == 0) {
      temp_name_ = name;
      track(dir_, name);
    }
  }
  if (err != 0) {
    reporter_.write_error(plan_.path.c_str(), err);
    return false;
  }
  return place_named();
}

// Renames the temporary file `temp` onto `leaf`, replacing what is there. In a shared folder
// what is at the name is judged when it is replaced, not only when the run began: the names
// are exchanged in one step and the entry swapped out is looked at; another user's file
// (planted while the run worked) is swapped back, and EPERM returned. Where the filesystem
// cannot exchange names, the name is looked at once more just before a plain rename: a file
// planted between that look and the rename is still replaced. Returns 0 or the errno.
int NamedOutput::rename_over(const char* temp, const char* leaf) {
  struct stat dir_st {};
  if (fstat(dir_, &dir_st) != 0 || !is_shared(dir_st)) {
    return renameat(dir_, temp, dir_, leaf) == 0 ? 0 : errno;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (renameat2(dir_, temp, dir_, leaf, RENAME_EXCHANGE) == 0) {
      struct stat old {};
      const bool looked = fstatat(dir_, temp, &old, AT_SYMLINK_NOFOLLOW) == 0;
      if (looked && (!owned_as_the_kernel_wants(dir_st, old) || S_ISDIR(old.st_mode))) {
        renameat2(dir_, temp, dir_, leaf, RENAME_EXCHANGE);  // back as it was
        return S_ISDIR(old.st_mode) ? EISDIR : EPERM;
      }
      unlinkat(dir_, temp, 0);  // the replaced entry, under the temporary name now
      return 0;
    }
    if (errno == ENOENT) {  // nothing at the name any more: it must stay so until the rename
      if (renameat2(dir_, temp, dir_, leaf, RENAME_NOREPLACE) == 0) return 0;
      if (errno == EEXIST) continue;  // planted again: exchange with it and look
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  struct stat old {};
  if (fstatat(dir_, leaf, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      !owned_as_the_kernel_wants(dir_st, old)) {
    return EPERM;
  }
  return renameat(dir_, temp, dir_, leaf) == 0 ? 0 : errno;
}

// The named temporary file takes the output's name.
bool NamedOutput::place_named() {
  SignalsHeld held;
  const char* temp = temp_name_.c_str();
  const char* leaf = leaf_.c_str();
  int err = 0;
  if (plan_.placement != Placement::create || plan_.replace_if_taken) {
    err = rename_over(temp, leaf);
    if (err == EPERM) {
      forget_temporary();
      reporter_.error(
          "Error: %s is another user's file in a shared folder; refusing to replace it\n",
          quoted_name(plan_.path.c_str()).c_str());
      return false;
    }
  } else {
    // Never onto a name another run took meanwhile. NFS and FAT refuse the flag: link and
    // unlink. FAT has no links either: a look at the name, then a plain rename, which leaves
    // one gap (two runs that make the same new name at the same instant: the later rename
    // wins, and the earlier output is replaced whole).
    err = renameat2(dir_, temp, dir_, leaf, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      err = linkat(dir_, temp, dir_, leaf, 0) == 0 ? 0 : errno;
      if (err == 0) unlinkat(dir_, temp, 0);
    }
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
      struct stat st {};
      if (fstatat(dir_, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        err = EEXIST;
      } else if (errno != ENOENT) {
        err = errno;
      } else {
        err = renameat(dir_, temp, dir_, leaf) == 0 ? 0 : errno;
      }
    }
  }
  if (err == 0) {
    untrack();
    temp_name_.clear();
    return true;
  }
  if (err == EEXIST && plan_.placement == Placement::create && !plan_.replace_if_taken) {
    return name_taken();
  }
  forget_temporary();
  reporter_.write_error(plan_.path.c_str(), err);
  return false;
}

bool NamedOutput::commit() {
  if (committed_) return true;
  if (stream_) {
    const int err = stream_.close();
    if (err != 0) {
      reporter_.write_error(plan_.path.c_str(), err);
      abandon();
      return false;
    }
  }
  const bool dated = plan_.mtime_sec >= 0 && temporary_ >= 0;
  if (dated) {
    // The message's time, both the access and the modification time as cp -p sets them (some
    // filesystems, FAT through FUSE among them, ignore a modification time set alone), set
    // before the name is taken so that the swap stays one step.
    struct timespec times[2] = {};
    times[1].tv_sec = static_cast<time_t>(plan_.mtime_sec);
    times[1].tv_nsec = plan_.mtime_nsec;
    times[0] = times[1];
    if (futimens(temporary_, times) != 0) {
      reporter_.write_error(plan_.path.c_str(), errno);
      abandon();
      return false;
    }
  }
  bool ok = true;
  if (!temp_name_.empty()) {
    ok = place_named();
  } else if (temporary_ >= 0) {
    ok = place_unnamed();
  }
  forget_temporary();
  committed_ = ok;
  if (ok && dated) check_time_kept();
  return ok;
}

// Whether the output kept the message's time, as far as its filesystem keeps times (2 s steps
// on FAT), after the rename: where it did not, the time is set again by name, and where it
// still is not kept, says once for each folder in this process that its outputs are dated by
// the filesystem.
void NamedOutput::check_time_kept() {
  struct stat st {};
  struct stat dir_st {};
  if (dir_ < 0 || fstatat(dir_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(dir_, &dir_st) != 0) {
    return;
  }
  constexpr long long GRANULE_NS = 2000000000LL;  // FAT's, the coarsest kept
  const long long wanted = plan_.mtime_sec * 1000000000LL + plan_.mtime_nsec;
  auto kept = [wanted](const struct stat& now) {
    const long long at =
        static_cast<long long>(now.st_mtim.tv_sec) * 1000000000LL + now.st_mtim.tv_nsec;
    return std::llabs(wanted - at) <= GRANULE_NS;
  };
  if (kept(st)) return;
  // Some filesystems (FAT through FUSE) date a file anew when it is renamed: once more by name.
  struct timespec times[2] = {};
  times[1].tv_sec = static_cast<time_t>(plan_.mtime_sec);
  times[1].tv_nsec = plan_.mtime_nsec;
  times[0] = times[1];
  if (utimensat(dir_, leaf_.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
      fstatat(dir_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && kept(st)) {
    return;
  }
  static std::array<std::pair<dev_t, ino_t>, 16> warned{};
  static std::size_t next = 0;
  for (const auto& [dev, ino] : warned) {
    if (dev == dir_st.st_dev && ino == dir_st.st_ino) return;
  }
  warned[next++ % warned.size()] = {dir_st.st_dev, dir_st.st_ino};
  const std::string folder = folder_.empty() ? folder_of(plan_.path) : folder_;
  time_warning_ = "Warning: " + quoted_name(folder.c_str()) +
                  " keeps no file times that programs set; its outputs are dated by the "
                  "filesystem";
  reporter_.say(Said::warning, (time_warning_ + "\n").c_str());
}

void NamedOutput::forget_temporary() {
  if (!temp_name_.empty()) {
    SignalsHeld held;
    unlinkat(dir_, temp_name_.c_str(), 0);
    untrack();
    temp_name_.clear();
  }
  if (temporary_ >= 0) {
    ::close(temporary_);
    temporary_ = -1;
  }
}

void NamedOutput::abandon() {
  stream_ = StreamHandle();
  forget_temporary();
}

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : HANDLED_SIGNALS) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}
