// What the fuzz targets share: a property check that ends the run with the
// failed condition, so libFuzzer keeps the input that broke it.
#pragma once

#include "core/text.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace fuzzcheck {

inline bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (pelkin::decodeRune(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

}  // namespace fuzzcheck
