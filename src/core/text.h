// Display text: the forms in which values, quotes and numbers are printed,
// and the Unicode-aware trimming and case mapping every command shares.
#pragma once

#include "core/json.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelkin {

// printf into a std::string (the %s, %d, %.0f, %04d … forms of our texts).
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* format, va_list args);

// Removes leading and trailing white space, Unicode's whole White_Space set:
// tab, line feed, vertical tab, form feed, carriage return, U+0085, the
// space separators (U+0020, U+00A0, U+1680, U+2000–U+200A, U+202F, U+205F,
// U+3000) and the line and paragraph separators (U+2028, U+2029).
std::string trimSpace(std::string_view s);

// Lower- and upper-cases by the Unicode simple case mapping, one code point
// for one; bytes that are not valid UTF-8 pass through unchanged.
std::string unicodeLower(std::string_view s);
std::string unicodeUpper(std::string_view s);

// Compares two texts without regard to case (Unicode simple case mapping).
bool equalFold(std::string_view a, std::string_view b);

// The display text of a decoded value: null gives "", a text itself,
// anything else its default form (see formatValue).
std::string str(JsonValue v);

// The default form ("%v") of a value: true/false; a number as its shortest
// digits, in exponent form (1e+06, 1.234567e+06, 1e-05) when the decimal
// exponent is below -4 or at least 6; a list as "[a b c]"; an object as
// "map[k:v …]" sorted by name; null or a missing value as "<nil>"; a text
// unquoted.
std::string formatValue(JsonValue v);
std::string formatNumber(double x);  // a double as "%v" writes it

// A text in double quotes with backslash escapes for quotes, backslashes and
// characters that are not printable ("%q").
std::string quote(std::string_view s);

// Cuts a text to at most `limit` bytes; a longer text keeps its first
// limit-3 bytes followed by "..." (the cut may fall inside a character).
std::string cutWithDots(std::string_view s, size_t limit);

// Text from the platform or from a file, made safe to show on a terminal:
// every control character (C0, tab and line feed included; DEL; the C1
// range) is written as the escape "%q" uses for it, without the quotes
// (\t, \n, \x1b, \u009b). Everything else passes unchanged, bytes that
// are not UTF-8 too (a cut by bytes may split a character). Used for table cells and for values and messages
// on plain lines.
std::string safeText(std::string_view s);
// The same for a raw answer printed as it came: line feeds and tabs stay.
std::string safeRaw(std::string_view s);
// Appends safeText(s) to `out` and returns the number of code points added.
size_t appendSafeText(std::string& out, std::string_view s);

// The number of code points of a UTF-8 text (each invalid byte counts one).
size_t displayWidth(std::string_view s);

// Decodes the UTF-8 sequence at s[i] and sets `len` to its length in bytes.
// A byte that does not start a valid sequence (overlong, surrogate, beyond
// U+10FFFF, truncated) gives -1 with `len` 1.
int32_t decodeRune(std::string_view s, size_t i, size_t& len);

}  // namespace pelkin
