// SPDX-License-Identifier: BSD-3-Clause
// The walk: each folder opened by descriptor below the last, its entries read and sorted.
#include "decoder/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool is_temporary(const char* name) {
  const std::size_t n = std::strlen(name);
  return n > 8 && std::strcmp(name + n - 8, ".voxpart") == 0;
}

// Walks the folder open as `fd` (closed here), named `path`.
void walk(int fd, const std::string& path, const struct stat* skip, FolderWalker& walker) {
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    close(fd);
    walker.unreadable(path, err);
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.' || is_temporary(entry->d_name)) continue;  // hidden, ours
    names.emplace_back(entry->d_name);
  }
  if (errno != 0) walker.unreadable(path, errno);
  std::sort(names.begin(), names.end());  // byte-wise: std::string compares chars as unsigned
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    const std::string below = prefix + name;
    if (S_ISLNK(st.st_mode)) {
      // A link to a file is taken; a link to a folder is not followed.
      if (fstatat(dirfd(listing), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        walker.file(below);
      }
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      walker.file(below);
    } else if (S_ISDIR(st.st_mode)) {
      if (skip != nullptr && st.st_dev == skip->st_dev && st.st_ino == skip->st_ino) continue;
      const int sub =
          openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        walker.unreadable(below, errno);
        continue;
      }
      walk(sub, below, skip, walker);
    }
  }
  closedir(listing);
}

}  // namespace

void walk_folder(const std::string& folder, const struct stat* skip, FolderWalker& walker) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    walker.unreadable(folder, errno);
    return;
  }
  struct stat st {};
  if (skip != nullptr && fstat(fd, &st) == 0 && st.st_dev == skip->st_dev &&
      st.st_ino == skip->st_ino) {
    close(fd);  // the output folder itself, given as an input
    return;
  }
  walk(fd, folder, skip, walker);
}
