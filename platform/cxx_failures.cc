// SPDX-License-Identifier: BSD-3-Clause
// What the C++ library does where it would throw, for the two programs, which are built
// without exceptions and take the library into themselves. Its own versions throw, which here
// can only end in std::terminate, and bring in its exception classes with their strings and
// its name demangler (some 95 KB and 300 relocations that every run maps and fixes up at
// start). These say what went wrong and end the run as the uncaught throw did: abort().
// Linked into the programs only: the tests keep the library's own.
#include <bits/functexcept.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "Error: %s\n", what);
  std::abort();
}

}  // namespace

namespace std {

void __throw_bad_alloc() { fail("out of memory"); }
void __throw_bad_array_new_length() { fail("out of memory (array size)"); }
void __throw_bad_cast() { fail("internal error: bad cast"); }
void __throw_bad_typeid() { fail("internal error: bad typeid"); }
void __throw_bad_exception() { fail("internal error: bad exception"); }
void __throw_logic_error(const char* what) { fail(what); }
void __throw_domain_error(const char* what) { fail(what); }
void __throw_invalid_argument(const char* what) { fail(what); }
void __throw_length_error(const char* what) { fail(what); }
void __throw_out_of_range(const char* what) { fail(what); }
void __throw_runtime_error(const char* what) { fail(what); }
void __throw_range_error(const char* what) { fail(what); }
void __throw_overflow_error(const char* what) { fail(what); }
void __throw_underflow_error(const char* what) { fail(what); }

void __throw_out_of_range_fmt(const char* format, ...) {
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  fail(what);
}

}  // namespace std

// The handler std::terminate calls (a pure virtual call, say): the library's names the
// exception in flight, which needs the demangler; there is never one here.
namespace __gnu_cxx {

void __verbose_terminate_handler() { fail("terminate called"); }

}  // namespace __gnu_cxx
