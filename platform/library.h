// SPDX-License-Identifier: BSD-3-Clause
// A shared library opened at run time, for what only some runs need (libsndfile's encoders,
// ALSA's playback): a run that does not ask for it neither maps it nor pays for its start-up.
#pragma once

#include <string>

class LoadedLibrary {
 public:
  // Opens the library `soname` ("libasound.so.2").
  explicit LoadedLibrary(const char* soname);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Whether it opened and every bind() so far found its symbol; error() says why not.
  bool ok() const { return handle_ != nullptr && error_.empty(); }
  const std::string& error() const { return error_; }

  // Points `function` at the library's symbol `name`, of the type the library's header gives
  // it.
  template <typename F>
  void bind(F*& function, const char* name) {
    function = reinterpret_cast<F*>(symbol(name));
  }

 private:
  void* symbol(const char* name);
  void* handle_ = nullptr;
  std::string error_;
};

// The functions of a library, `Functions` being a struct that holds the LoadedLibrary `library`
// and binds them from it: made on first use and kept for the process (what a library made stays
// mapped while the process may use it). Null when the library cannot be loaded, with `why` set.
template <typename Functions>
Functions* loaded_once(std::string& why) {
  static Functions* functions = new Functions;
  if (!functions->library.ok()) {
    why = functions->library.error();
    return nullptr;
  }
  return functions;
}
