// jwtExpiry on any token, and on tokens whose payload is arbitrary bytes
// (so the fuzzer reaches the claims): "" or "[-]YYYY-MM-DD HH:MM UTC".
#include "connection/connection.h"
#include "core/encoding.h"
#include "check.h"

#include <cctype>
#include <string>

namespace {

// True only when `n` bytes starting at `from` exist and every one is an ASCII digit. The bounds
// test comes first, so a stamp that is too short fails the property instead of being read past its
// end.
bool digits(std::string_view s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The value of the two digits at `from` and `from + 1`, for example "07" gives 7. Callers check
// them with `digits` first.
int number(std::string_view s, size_t from) { return (s[from] - '0') * 10 + (s[from + 1] - '0'); }

// An empty result is accepted. Anything else is an optional '-', a year of at least four digits,
// then a fixed 16-byte tail.
void checkForm(const std::string& e) {
  if (e.empty()) return;
  std::string_view s = e;
  if (s[0] == '-') s.remove_prefix(1);
  const size_t dash = s.find('-');
  FUZZ_CHECK(dash != std::string_view::npos && dash >= 4 && digits(s, 0, dash));
  // For "2025-03-09 14:05 UTC" the tail is "-03-09 14:05 UTC": dashes at 0 and 3, a space at 6, a
  // colon at 9, and " UTC" from 12.
  const std::string_view rest = s.substr(dash);  // "-MM-DD HH:MM UTC"
  FUZZ_CHECK(rest.size() == 16 && rest[0] == '-' && rest[3] == '-' && rest[6] == ' ' && rest[9] == ':' &&
             rest.substr(12) == " UTC");
  FUZZ_CHECK(digits(rest, 1, 2) && digits(rest, 4, 2) && digits(rest, 7, 2) && digits(rest, 10, 2));
  FUZZ_CHECK(number(rest, 1) >= 1 && number(rest, 1) <= 12);
  FUZZ_CHECK(number(rest, 4) >= 1 && number(rest, 4) <= 31);
  FUZZ_CHECK(number(rest, 7) < 24 && number(rest, 10) < 60);
}

// Standard base64 turned into the unpadded URL alphabet that token segments use: '=' padding
// dropped, '+' becomes '-' and '/' becomes '_'.
std::string base64URL(std::string_view bytes) {
  std::string s = pelkin::base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  checkForm(pelkin::jwtExpiry(raw));
  // The raw bytes become the middle segment between a fixed header and a signature, so the reader
  // decodes them as claims instead of refusing the token's shape.
  checkForm(pelkin::jwtExpiry("eyJhbGciOiJub25lIn0." + base64URL(raw) + ".sig"));
  return 0;
}
