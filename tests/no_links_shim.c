// SPDX-License-Identifier: BSD-3-Clause
// Loaded with LD_PRELOAD into the programs under test: makes every filesystem behave as FAT does
// on a FUSE mount, where O_TMPFILE gives EOPNOTSUPP, renameat2 with RENAME_NOREPLACE EINVAL, and
// linkat EPERM (FAT has no hard links); and, asked to, as one that keeps no file times, or
// with another run's file at the first temporary name.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

int openat(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  // With VOX_SHIM_PLANT_TEMP set, another run's file is already at the first temporary name
  // that the program makes: as if two runs had drawn the same name.
  static int planted = 0;
  const size_t length = strlen(path);
  if (getenv("VOX_SHIM_PLANT_TEMP") != NULL && !planted && (flags & O_EXCL) != 0 && length > 8 &&
      strcmp(path + length - 8, ".voxpart") == 0) {
    planted = 1;
    const int other = real(dir, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (other >= 0) {
      if (write(other, "another run's", 13) != 13) abort();
      close(other);
    }
  }
  return real(dir, path, flags, mode);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}

// With VOX_SHIM_NO_TIMES set, a filesystem that keeps no time a program sets: the calls succeed
// and change nothing.
int futimens(int fd, const struct timespec times[2]) {
  static int (*real)(int, const struct timespec*);
  if (getenv("VOX_SHIM_NO_TIMES") != NULL) return 0;
  if (real == NULL) real = (int (*)(int, const struct timespec*))dlsym(RTLD_NEXT, "futimens");
  return real(fd, times);
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  static int (*real)(int, const char*, const struct timespec*, int);
  if (getenv("VOX_SHIM_NO_TIMES") != NULL) return 0;
  if (real == NULL) {
    real = (int (*)(int, const char*, const struct timespec*, int))dlsym(RTLD_NEXT, "utimensat");
  }
  return real(dir, path, times, flags);
}
