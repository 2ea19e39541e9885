/*
 * Works on UTF-8 text. decodeRune reads one code point and refuses overlong forms, surrogates and
 * values past U+10FFFF, and each walker here steps through strings with it, handling any refused
 * byte on its own. Case mapping does ASCII itself and passes other code points to the platform's
 * C-library tables. appendSafe and quote write the escapes that appendEscape forms; appendSafe
 * also returns the display width that TableWriter stores for each cell. formatValue and str turn
 * JSON values into text, with nested values as "[...]" and "map[...]".
 */
#include "core/text.h"

#include "core/platform.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace pelkin {

namespace {

// Writes cp as one to four UTF-8 bytes. For example, U+00E9 becomes 0xC3 (0xC0|3) and 0xA9
// (0x80|0x29). The value is taken as given, with no range check here.
void appendRune(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t toLowerRune(uint32_t cp) {
  // ASCII is mapped without the platform tables, so the common case does not depend on a locale
  // being present: 'A' (0x41) plus 32 gives 'a'.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return platform::lowerCaseRune(cp);
}

uint32_t toUpperRune(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return platform::upperCaseRune(cp);
}

// A byte that does not decode is copied alone, because len is 1 then, so invalid input comes out
// byte for byte. A mapped rune may need a different byte count, so the output length can differ
// from the input length.
std::string mapRunes(std::string_view s, uint32_t (*map)(uint32_t)) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    int32_t cp = decodeRune(s, i, len);
    if (cp < 0) out += s[i];
    else appendRune(out, map(static_cast<uint32_t>(cp)));
    i += len;
  }
  return out;
}

bool isSpaceRune(int32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Printable means a letter, mark, number, punctuation, symbol or the ASCII
// blank. What is not: controls, the other separators, format characters,
// private use and noncharacters. (Unassigned code points are taken as
// printable; we carry no table of them.)
bool isPrintableRune(uint32_t cp) {
  // C0 controls, DEL, C1 controls and U+00A0 are refused before the table is searched. Every other
  // code point below U+00AD is printable.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
  if (cp < 0xAD) return true;
  struct Range { uint32_t lo, hi; };
  static constexpr Range kNotPrintable[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  // Masking the low 16 bits catches the last two code points of every plane: 0x1FFFF & 0xFFFE
  // gives 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+FFFE, U+FFFF and their kin in every plane
  for (const Range& r : kNotPrintable)
    if (cp >= r.lo && cp <= r.hi) return false;
  return true;
}

}  // namespace

int32_t decodeRune(std::string_view s, size_t i, size_t& len) {
  // len is 1 on every failure, so callers always move on by at least one byte. A position past the
  // end also gives -1.
  len = 1;
  if (i >= s.size()) return -1;
  unsigned char c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) return c0;
  size_t need;
  // Only the second byte has narrower bounds. E0 80 80 fails because after E0 it must be at least
  // 0xA0, since a smaller value would encode a code point below U+0800.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  int32_t cp;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text fails, and len stays 1.
  if (i + need > s.size()) return -1;
  for (size_t k = 1; k < need; k++) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  len = need;
  return cp;
}

std::string vstrf(const char* format, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  // The first attempt uses a copy, because args is read a second time below. vsnprintf returns the
  // full length even when it truncates.
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  // The size plus one leaves room for the terminating null that std::string keeps past its
  // contents.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string strf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vstrf(format, args);
  va_end(args);
  return out;
}

// Spaces are trimmed from both ends. A byte that does not decode gives -1, which is not a space,
// so the byte is kept. Text made only of spaces gives an empty string.
std::string trimSpace(std::string_view s) {
  size_t start = std::string_view::npos, end = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    int32_t cp = decodeRune(s, i, len);
    if (!isSpaceRune(cp)) {
      if (start == std::string_view::npos) start = i;
      end = i + len;
    }
    i += len;
  }
  if (start == std::string_view::npos) return std::string();
  return std::string(s.substr(start, end - start));
}

std::string unicodeLower(std::string_view s) { return mapRunes(s, toLowerRune); }
std::string unicodeUpper(std::string_view s) { return mapRunes(s, toUpperRune); }

// The two texts are compared rune by rune, so their byte lengths may differ.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 0, lb = 0;
    int32_t ca = decodeRune(a, i, la);
    int32_t cb = decodeRune(b, j, lb);
    if (ca < 0 || cb < 0) {
      // Bytes that are not UTF-8 match only themselves.
      if (ca >= 0 || cb >= 0 || a[i] != b[j]) return false;
    } else if (ca != cb) {
      uint32_t ua = static_cast<uint32_t>(ca), ub = static_cast<uint32_t>(cb);
      // Upper case too, for letters with two lower forms (ſ and s, ς and σ).
      if (toLowerRune(ua) != toLowerRune(ub) && toUpperRune(ua) != toUpperRune(ub)) return false;
    }
    i += la;
    j += lb;
  }
  // Both texts must be used up, so a proper prefix does not match.
  return i == a.size() && j == b.size();
}

std::string formatNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest scientific form sets the decimal exponent, and atoi reads "+06" as 6. For
  // example, 1234567 keeps "1.234567e+06", while 0.001 has exponent -3 and takes the JSON layout.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  int exp10 = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp10 < -4 || exp10 >= 6) return sci;
  // Within this range the JSON form is the plain layout of the same digits.
  return formatJSONNumber(x);
}

namespace {

// Also called for empty arrays and objects, which print as "[]" and "map[]".
void appendLeafValue(JsonValue v, std::string& out) {
  switch (v.type()) {
    case JsonValue::Type::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case JsonValue::Type::Number:
      out += formatNumber(v.asNumber());
      break;
    case JsonValue::Type::String:
      out += v.asString();
      break;
    case JsonValue::Type::Array:
      out += "[]";
      break;
    case JsonValue::Type::Object:
      out += "map[]";
      break;
    case JsonValue::Type::Null:
      out += "<nil>";
  }
}

}  // namespace

// Iterative, like the JSON writer, so that deep nesting cannot exhaust the
// stack.
std::string formatValue(JsonValue v) {
  // An array frame walks its iterators. An object frame works on a copy of its members and indexes
  // into it. index counts the children written so far, so that a blank goes between them.
  struct Open {
    bool isArray;
    std::vector<std::pair<std::string_view, JsonValue>> members;
    JsonValue::Iterator next, end;
    size_t index = 0;
  };
  std::string out;
  std::vector<Open> stack;
  auto begin = [&](JsonValue value) {
    if ((value.isArray() || value.isObject()) && !value.empty()) {
      Open o{value.isArray(), {}, value.begin(), value.end(), 0};
      if (!o.isArray) o.members = value.members();
      out += o.isArray ? "[" : "map[";
      stack.push_back(std::move(o));
    } else {
      appendLeafValue(value, out);
    }
  };

  begin(v);
  while (!stack.empty()) {
    Open& top = stack.back();
    bool done = top.isArray ? top.next == top.end : top.index == top.members.size();
    if (done) {
      stack.pop_back();
      out += ']';
      continue;
    }
    // The blank separates children, as in "[1 2 3]" and "map[a:1 b:2]".
    if (top.index > 0) out += ' ';
    JsonValue child;
    if (top.isArray) {
      child = *top.next;
      ++top.next;
    } else {
      out += top.members[top.index].first;
      out += ':';
      child = top.members[top.index].second;
    }
    top.index++;
    begin(child);  // may grow the stack and move `top`
  }
  return out;
}

// Null gives empty text and a string gives its contents without quotes; every other value goes
// through formatValue.
std::string str(JsonValue v) {
  if (v.isNull()) return std::string();
  if (v.isString()) return std::string(v.asString());
  return formatValue(v);
}

namespace {

const char kHex[] = "0123456789abcdef";

// The escape "%q" writes for a character that is not printable.
void appendEscape(std::string& out, int32_t cp) {
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  const int digits = cp < 0x80 ? 2 : cp < 0x10000 ? 4 : 8;
  out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// C0 controls, DEL and C1 controls. appendSafe checks for a failed decode (-1) before calling
// this.
bool isControlRune(int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The width counts each kept rune as 1 and each escape by its length. A tab without keepLines
// becomes "\t" and adds 2.
size_t appendSafe(std::string& out, std::string_view s, bool keepLines) {
  size_t width = 0, i = 0;
  while (i < s.size()) {
    // Runs of plain printable ASCII go in one piece.
    size_t j = i;
    // Only bytes 0x20 through 0x7E belong to a run. A byte of 0x80 or above goes through
    // decodeRune below.
    while (j < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c >= 0x7F) break;
      j++;
    }
    if (j > i) {
      out.append(s.substr(i, j - i));
      width += j - i;
      i = j;
      continue;
    }
    size_t len = 0;
    int32_t cp = decodeRune(s, i, len);
    // A stray byte passes as it is: cuts by bytes may split a character,
    // and a terminal reading UTF-8 shows such a byte as a replacement.
    bool keep = cp < 0 || !isControlRune(cp) || (keepLines && (cp == '\n' || cp == '\t'));
    if (keep) {
      out.append(s.substr(i, len));
      width++;
    } else {
      size_t before = out.size();
      appendEscape(out, cp);
      width += out.size() - before;
    }
    i += len;
  }
  return width;
}

}  // namespace

std::string safeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendSafe(out, s, false);
  return out;
}

std::string safeRaw(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendSafe(out, s, true);
  return out;
}

// TableWriter stores the returned width in the cell header, where it sets the column widths.
size_t appendSafeText(std::string& out, std::string_view s) { return appendSafe(out, s, false); }


// Unlike appendSafe, this escapes every rune that is not printable, not only controls. Each byte
// that fails to decode is written as \xNN, so 0xFF becomes \xff.
std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    int32_t cp = decodeRune(s, i, len);
    if (cp < 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrintableRune(static_cast<uint32_t>(cp))) {
      out.append(s.substr(i, len));
    } else {
      appendEscape(out, cp);
    }
    i += len;
  }
  out += '"';
  return out;
}

// The limit counts bytes, so the cut may fall inside a multi-byte character. With limit 2, "abcd"
// becomes "...".
std::string cutWithDots(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  size_t keep = limit >= 3 ? limit - 3 : 0;
  return std::string(s.substr(0, keep)) + "...";
}

// Counts code points, and each byte that does not decode counts as one: "é" (two bytes) has width
// 1.
size_t displayWidth(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    size_t len = 0;
    decodeRune(s, i, len);
    i += len;
    n++;
  }
  return n;
}

}  // namespace pelkin
