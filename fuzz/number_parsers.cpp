// The option-value parsers: parseInt64 accepts exactly an optional sign and
// decimal digits within int64, and what either parser accepts prints and
// reads back as the same number.
#include "core/cli.h"
#include "core/text.h"
#include "check.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace pelkin;

// The plain reading of the syntax, with room to see an overflow.
std::optional<int64_t> referenceInt(std::string_view s) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  if (i == s.size()) return std::nullopt;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > (static_cast<__int128>(1) << 64)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  return static_cast<int64_t>(v);
}

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const auto i = parseInt64(s);
  FUZZ_CHECK(i == referenceInt(s));
  if (i) {
    FUZZ_CHECK(parseInt64(std::to_string(*i)) == i);
    const auto asFloat = parseFloat64(s);  // an integer is a number too ("-0" keeps its sign there)
    FUZZ_CHECK(asFloat && *asFloat == static_cast<double>(*i));
  }

  if (const auto f = parseFloat64(s)) {
    if (std::isnan(*f)) return 0;
    const auto back = parseFloat64(formatNumber(*f));
    FUZZ_CHECK(back && sameDouble(*back, *f));
  }
  return 0;
}
