// The display forms of core/text.h on arbitrary text and values: nothing
// crashes, and each keeps the promise a terminal relies on.
#include "core/cli.h"
#include "core/http.h"
#include "core/text.h"
#include "check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace pelkin;
using fuzzcheck::validUTF8;

// "%q": one line of printable text in double quotes whose inner quotes and
// backslashes are all escaped, whatever the input held.
void checkQuote(std::string_view s) {
  const std::string q = quote(s);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  FUZZ_CHECK(validUTF8(q));
  for (size_t i = 1; i + 1 < q.size();) {
    const unsigned char c = static_cast<unsigned char>(q[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    FUZZ_CHECK(c != '"');
    if (c == '\\') {
      FUZZ_CHECK(i + 2 < q.size());  // not the closing quote
      i += 2;
      continue;
    }
    size_t len = 0;
    const int32_t r = decodeRune(q, i, len);
    FUZZ_CHECK(r >= 0x20 && !(r >= 0x7f && r < 0xa0));  // no C0, DEL or C1 control
    i += len;
  }
}

void checkTrim(std::string_view s) {
  const std::string t = trimSpace(s);
  FUZZ_CHECK(trimSpace(t) == t);
  FUZZ_CHECK(t.size() <= s.size());
  FUZZ_CHECK(t.empty() || s.find(t) != std::string_view::npos);
}

void checkCase(std::string_view s) {
  // One code point for one: the count stays, and valid text stays valid.
  for (const std::string& m : {unicodeLower(s), unicodeUpper(s)}) {
    FUZZ_CHECK(displayWidth(m) == displayWidth(s));
    if (validUTF8(s)) FUZZ_CHECK(validUTF8(m));
  }
}

void checkFold(std::string_view a, std::string_view b) {
  FUZZ_CHECK(equalFold(a, a));
  FUZZ_CHECK(equalFold(a, b) == equalFold(b, a));
  bool ascii = true;
  for (char c : a) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) FUZZ_CHECK(equalFold(unicodeUpper(a), unicodeLower(a)));
}

void checkCut(std::string_view s, size_t limit) {
  const std::string c = cutWithDots(s, limit);
  if (s.size() <= limit) {
    FUZZ_CHECK(c == s);
    return;
  }
  const size_t keep = limit >= 3 ? limit - 3 : 0;
  FUZZ_CHECK(c.size() == keep + 3);
  FUZZ_CHECK(c.compare(0, keep, s.substr(0, keep)) == 0);
  FUZZ_CHECK(c.compare(keep, 3, "...") == 0);
}

void checkWidth(std::string_view s) {
  const size_t w = displayWidth(s);
  FUZZ_CHECK(w <= s.size());
  FUZZ_CHECK(s.empty() == (w == 0));
}

// A finite number in its "%v" form reads back as the same double.
void checkNumber(double x) {
  const std::string text = formatNumber(x);
  if (!std::isfinite(x)) return;
  const auto back = parseFloat64(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(std::memcmp(&*back, &x, sizeof x) == 0);  // -0 keeps its sign
}

// A word escaped for a path segment holds only unreserved bytes and %XX
// escapes, is never a dot segment, and decodes back to the word.
void checkURLWord(std::string_view s) {
  const std::string e = escapeURLWord(s);
  FUZZ_CHECK(e != "." && e != "..");
  auto hex = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1; };
  std::string back;
  for (size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (c == '%') {
      FUZZ_CHECK(i + 2 < e.size() && hex(e[i + 1]) >= 0 && hex(e[i + 2]) >= 0);
      back += static_cast<char>(hex(e[i + 1]) * 16 + hex(e[i + 2]));
      i += 2;
      continue;
    }
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~');
    back += c;
  }
  FUZZ_CHECK(back == s);
}

// A decoded value of any shape, a few levels deep.
Json makeValue(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, depth > 0 ? 5 : 3)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeFloatingPoint<double>();
    case 3:
      return in.ConsumeRandomLengthString(64);
    case 4: {
      Json a = Json::array();
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) a.push_back(makeValue(in, depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
        o[in.ConsumeRandomLengthString(16)] = makeValue(in, depth - 1);
      return o;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  checkQuote(whole);
  checkTrim(whole);
  checkCase(whole);
  checkWidth(whole);
  checkURLWord(whole);

  FuzzedDataProvider in(data, size);
  const std::string a = in.ConsumeRandomLengthString(256);
  const std::string b = in.ConsumeRandomLengthString(256);
  checkFold(a, b);
  checkCut(a, in.ConsumeIntegralInRange<size_t>(0, a.size() + 4));
  checkNumber(in.ConsumeFloatingPoint<double>());

  // A generated value goes through the reader, as an answer would.
  const Json made = makeValue(in, 4);
  std::string text, err;
  JsonDoc doc;
  if (encodeJSON(made, -1, text, err) && parseJSON(text, doc, err)) {
    const JsonValue v = doc.root();
    const std::string shown = str(v);
    if (v.isString()) FUZZ_CHECK(shown == v.asString());
    if (v.isNull()) FUZZ_CHECK(shown.empty());
    if (!v.isNull() && !v.isString()) FUZZ_CHECK(shown == formatValue(v));
    if (v.isNumber()) checkNumber(v.asNumber());
  }
  FUZZ_CHECK(formatValue(JsonValue()) == "<nil>");

  // The terminal-safe forms let no control character through (raw prints
  // keep line feeds and tabs) and change nothing else.
  const std::string safe = safeText(whole), raw = safeRaw(whole);
  for (const std::string* s : {&safe, &raw}) {
    for (size_t i = 0; i < s->size();) {
      size_t len = 0;
      int32_t cp = decodeRune(*s, i, len);
      bool kept = s == &raw && (cp == '\n' || cp == '\t');
      FUZZ_CHECK(cp < 0 || kept || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)));
      i += len;
    }
  }
  if (whole.find_first_of(std::string_view("\0\x01\x02\x03\x04\x05\x06\a\b\t\n\v\f\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f", 33)) ==
          std::string_view::npos &&
      whole.find("\xC2") == std::string_view::npos)
    FUZZ_CHECK(safe == whole);
  return 0;
}
