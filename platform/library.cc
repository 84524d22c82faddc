// SPDX-License-Identifier: BSD-3-Clause
// dlopen and dlsym behind a small owner, with the loader's reason kept for the message.
#include "platform/library.h"

#include <dlfcn.h>

// Opens a library with dlopen for the object's lifetime and looks up its symbols, keeping failures
// as text in error_.
LoadedLibrary::LoadedLibrary(const char* soname) {
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : soname;
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* LoadedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* found = dlsym(handle_, name);
  // The first failure's text stays; later misses still return null.
  if (found == nullptr && error_.empty()) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : name;
  }
  return found;
}
