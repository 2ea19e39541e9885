// simdjson loaded on first use (CMakeLists.txt builds this file only then).
// Its headers are inline but for a few functions they leave to the library:
// this file defines each of them as a call into the library loaded at run
// time, found there by the symbol name below. That is sound only for the
// simdjson being compiled against, so a build step (cmake/SimdjsonProof.cmake)
// checks that every function the rest of pelkin leaves to the library is
// defined here and bound by the names below, and that the library file the
// loader opens exports them; otherwise the build stops.
#include "core/libs.h"
#include "core/platform.h"

#include <simdjson.h>

namespace {

// The functions defined below, by the names the library exports them under.
enum Entry { kActiveImplementation, kFromChars, kFromCharsUntil, kEntries };
const std::vector<const char*> kNames = {
    "_ZN8simdjson25get_active_implementationEv",
    "_ZN8simdjson8internal10from_charsEPKc",
    "_ZN8simdjson8internal10from_charsEPKcS2_",
};

std::vector<void*> entries;  // filled by simdjsonReady()

template <class Fn>
Fn entry(Entry e) {
  return reinterpret_cast<Fn>(entries[e]);
}

}  // namespace

namespace pelkin {

bool simdjsonReady(std::string& err) {
  static const std::string failure = [] {
    std::string why;
    if (!loadSymbols("libsimdjson", platform::simdjsonLibraryFiles(), kNames, entries, why)) {
      entries.clear();
      return why;
    }
    return std::string();
  }();
  if (entries.size() == kEntries) return true;
  err = failure;
  return false;
}

}  // namespace pelkin

// Everything the parser does goes through the implementation object this
// hands out; parseText makes the library ready before any of these can run.
simdjson::internal::atomic_ptr<const simdjson::implementation>& simdjson::get_active_implementation() {
  using Fn = simdjson::internal::atomic_ptr<const simdjson::implementation>& (*)();
  return entry<Fn>(kActiveImplementation)();
}

// The headers' number parsing falls back on these; an unoptimised build
// calls them, an optimised one (as built here) does not.
double simdjson::internal::from_chars(const char* first) noexcept {
  return entry<double (*)(const char*) noexcept>(kFromChars)(first);
}

double simdjson::internal::from_chars(const char* first, const char* end) noexcept {
  return entry<double (*)(const char*, const char*) noexcept>(kFromCharsUntil)(first, end);
}
