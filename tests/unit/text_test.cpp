/*
 * Checks the text helpers against exact outputs: printf-style formatting, Unicode-aware trimming
 * and case mapping, the printed forms of parsed JSON values, quoting, byte cuts and display
 * widths, and the escaped forms meant for a terminal. Inputs are literal byte strings, with UTF-8
 * and invalid bytes written as hex escapes. The tests share no state.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkin {
namespace {

// Parses text into a fresh JsonDoc. Bad input fails the current test with parseJSON's error, but
// the function still returns.
JsonDoc read(std::string_view text) {
  JsonDoc v;
  std::string err;
  EXPECT_TRUE(parseJSON(text, v, err)) << err;
  return v;
}

TEST(TextTest, StrfGrowsPastItsBuffer) {
  // "%.0f" turns 2.5 into "2", the even neighbour. A result of 1002 bytes follows, to check that
  // longer output is not cut short.
  EXPECT_EQ(strf("%s-%04d-%.0f", "a", 7, 2.5), "a-0007-2");
  std::string long_text(1000, 'x');
  EXPECT_EQ(strf("[%s]", long_text.c_str()), "[" + long_text + "]");
}

// Both ends lose ASCII white space and Unicode spaces such as U+00A0, U+0085, U+2000 to U+200A,
// U+2028, U+2029, U+202F and U+3000. The zero-width U+200B is not one of them. An invalid byte
// like 0xFF stays, and input made only of spaces becomes empty.
TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case { const char* in; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {" \t\n\v\f\r a b \r\n", "a b"},
           {"\xC2\xA0" "x" "\xC2\xA0", "x"},                  // U+00A0
           {"\xE3\x80\x80" "x" "\xE3\x80\x80", "x"},          // U+3000
           {"\xC2\x85" "x" "\xC2\x85", "x"},                  // U+0085
           {"\xE2\x80\x80\xE2\x80\x8A" "x" "\xE2\x80\xAF", "x"},  // U+2000, U+200A, U+202F
           {"\xE2\x80\xA8" "x" "\xE2\x80\xA9", "x"},          // U+2028, U+2029
           {"\xE2\x80\xA8\xE2\x80\xA9", ""},
           {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},          // U+200B is not white space
           {" \xFF ", "\xFF"},
           {" \t ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
  }
}

// Each code point maps to exactly one code point, so ß has no upper-case form here and stays, and
// invalid bytes pass unchanged. equalFold matches ſ with S, but unequal lengths or differing
// invalid bytes never match.
TEST(TextTest, CaseMappingIsUnicodeAndOneForOne) {
  EXPECT_EQ(unicodeLower("\xC3\x89" "COLE"), "\xC3\xA9" "cole");
  EXPECT_EQ(unicodeLower("NOT LEADER"), "not leader");
  EXPECT_EQ(unicodeUpper("stra\xC3\x9F" "e \xCF\x83"), "STRA\xC3\x9F" "E \xCE\xA3");  // ß stays, σ → Σ
  EXPECT_EQ(unicodeLower("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
  EXPECT_TRUE(equalFold("Server_Type", "server_type"));
  EXPECT_TRUE(equalFold("\xC3\x89TAT", "\xC3\xA9tat"));
  EXPECT_TRUE(equalFold("\xC5\xBF", "S"));  // ſ folds with s
  EXPECT_FALSE(equalFold("token", "tokens"));
  EXPECT_FALSE(equalFold("a\xFF", "a\xFE"));
}

// Each case gives the JSON literal, its str form and its formatValue form. Numbers take the
// shortest round-trip digits and switch to exponent form outside the range 0.0001 to 123456, for
// example 1000000 becomes 1e+06. A null is empty for str but "<nil>" for formatValue. Objects
// print as map[...] with sorted keys.
TEST(TextTest, DefaultValueForms) {
  struct Case { const char* json; const char* str; const char* value; };
  for (const Case& c : std::initializer_list<Case>{
           {"1000000", "1e+06", "1e+06"},
           {"123456", "123456", "123456"},
           {"1234567", "1.234567e+06", "1.234567e+06"},
           {"0.00001", "1e-05", "1e-05"},
           {"0.0001", "0.0001", "0.0001"},
           {"2.5", "2.5", "2.5"},
           {"-0.5", "-0.5", "-0.5"},
           {"1e21", "1e+21", "1e+21"},
           {"1.5e-300", "1.5e-300", "1.5e-300"},
           {"0", "0", "0"},
           {"true", "true", "true"},
           {"null", "", "<nil>"},
           {"\"a b\"", "a b", "a b"},
           {"[1, \"a\", null]", "[1 a <nil>]", "[1 a <nil>]"},
           {"[]", "[]", "[]"},
           {"{\"b\": \"x\", \"a\": 1, \"c\": [null, {}]}", "map[a:1 b:x c:[<nil> map[]]]",
            "map[a:1 b:x c:[<nil> map[]]]"},
       }) {
    JsonDoc v = read(c.json);
    EXPECT_EQ(str(v.root()), c.str) << c.json;
    EXPECT_EQ(formatValue(v.root()), c.value) << c.json;
  }
  EXPECT_EQ(formatValue(JsonValue()), "<nil>");
  // Integer literals format like the double they equal.
  EXPECT_EQ(str(read("18446744073709551615").root()), "1.8446744073709552e+19");
  EXPECT_EQ(str(read("42").root()), "42");
  // 10000 nested arrays parse, and str writes them back as exactly 20000 bracket bytes.
  JsonDoc deep;
  std::string err;
  ASSERT_TRUE(parseJSON(std::string(10000, '[') + std::string(10000, ']'), deep, err));
  EXPECT_EQ(str(deep.root()).size(), 20000u);
}

TEST(TextTest, QuoteEscapesWhatIsNotPrintable) {
  struct Case { std::string in; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"abc", R"("abc")"},
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
           {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
           {"x\xFFy\xE2\x82", R"("x\xffy\xe2\x82")"},
           {"\xC2\x85\xC2\xA0\xC2\xAD", R"("\u0085\u00a0\u00ad")"},
           {"\xE2\x80\x8B\xE2\x80\xA8\xE2\x80\xAE\xEF\xBB\xBF", R"("\u200b\u2028\u202e\ufeff")"},
           {"\xEE\x80\x80\xEF\xBF\xBF", R"("\ue000\uffff")"},
           {"\xF3\xA0\x80\x81\xF4\x8F\xBF\xBD", R"("\U000e0001\U0010fffd")"},
           {"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
           {"", R"("")"},
       }) {
    EXPECT_EQ(quote(c.in), c.want);
  }
}

// Lengths are bytes: a longer string keeps limit minus 3 bytes plus "...", which can split a UTF-8
// sequence; a limit below 3 still gives "...". Width counts one per code point, including the
// emoji, and one per invalid byte.
TEST(TextTest, CutsAndWidths) {
  EXPECT_EQ(cutWithDots("abcdef", 6), "abcdef");
  EXPECT_EQ(cutWithDots("abcdefg", 6), "abc...");
  EXPECT_EQ(cutWithDots("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6), "\xC3\xA9\xC3..."); // cuts bytes
  EXPECT_EQ(cutWithDots("abcd", 2), "...");
  EXPECT_EQ(displayWidth("a\xE2\x80\x94\xE2\x9C\x93\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(displayWidth("\xE2\x82" "a\xFF"), 4u);
  EXPECT_EQ(displayWidth(""), 0u);
}

// safeText escapes tab and line feed while safeRaw keeps them. Both escape ESC, BEL, CR, NUL, DEL
// and C1 controls such as U+009B. U+00A0, U+202E and a stray 0xFF pass unchanged.
TEST(TextTest, SafeFormsShowControlCharactersAsEscapes) {
  struct Case { std::string in; const char* text; const char* raw; };
  for (const Case& c : std::initializer_list<Case>{
           {"plain \xC3\xA9 \xE2\x9C\x93", "plain \xC3\xA9 \xE2\x9C\x93", "plain \xC3\xA9 \xE2\x9C\x93"},
           {"a\tb\nc", "a\\tb\\nc", "a\tb\nc"},
           {"\x1b]52;c;aGk=\a", "\\x1b]52;c;aGk=\\a", "\\x1b]52;c;aGk=\\a"},
           {"\x1b[2J\r", "\\x1b[2J\\r", "\\x1b[2J\\r"},
           {std::string("\x00\x7f", 2), "\\x00\\x7f", "\\x00\\x7f"},
           {"\xC2\x9B" "1m\xC2\x85", "\\u009b1m\\u0085", "\\u009b1m\\u0085"},
           {"\xC2\xA0\xE2\x80\xAE\xFF", "\xC2\xA0\xE2\x80\xAE\xFF", "\xC2\xA0\xE2\x80\xAE\xFF"},
       }) {
    EXPECT_EQ(safeText(c.in), c.text) << c.in;
    EXPECT_EQ(safeRaw(c.in), c.raw) << c.in;
  }
}

}  // namespace
}  // namespace pelkin
