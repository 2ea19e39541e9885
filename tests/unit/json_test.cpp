/*
 * Exercises the JSON layer from both ends. parseJSON reads text into a JsonDoc whose root
 * JsonValue is queried by the getters and the field decoders. encodeJSON writes a Json, an
 * OrderedJson or a parsed root, compact when indent is -1 and pretty-printed otherwise. The local
 * helpers wrap each call in an EXPECT that reports the error text, so a failing step shows its
 * reason while the test goes on. The tests fix what the reader refuses, how it repairs bad UTF-8,
 * how numbers keep their sign and integer status, and how the writer orders members, escapes text
 * and prints doubles.
 */
#include "core/json.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelkin {
namespace {

// Builds depth opening brackets followed by as many closing ones, e.g. nested(2) is [[]], the
// shortest text that reaches a given nesting depth.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Returns the document even when parsing fails; the EXPECT has already recorded the failure with
// its text and reason.
JsonDoc parsed(std::string_view text) {
  JsonDoc v;
  std::string err;
  EXPECT_TRUE(parseJSON(text, v, err)) << text << ": " << err;
  return v;
}

std::string encoded(const Json& v, int indent = -1) {
  std::string out, err;
  EXPECT_TRUE(encodeJSON(v, indent, out, err)) << err;
  return out;
}

std::string encoded(const OrderedJson& v, int indent = -1) {
  std::string out, err;
  EXPECT_TRUE(encodeJSON(v, indent, out, err)) << err;
  return out;
}

std::string encoded(const JsonDoc& doc, int indent = -1) {
  std::string out, err;
  EXPECT_TRUE(encodeJSON(doc.root(), indent, out, err)) << err;
  return out;
}

[[maybe_unused]] std::string encodedAny(const auto& v, int indent = -1) {
  std::string out, err;
  EXPECT_TRUE(encodeJSON(v, indent, out, err)) << err;
  return out;
}

TEST(JsonReadTest, RefusesWhatIsNotExactlyOneDocument) {
  // Each input fails for its own reason: empty or blank text, a leading byte-order mark, two
  // documents or trailing bytes, a trailing comma, a missing colon, an out-of-range number, a
  // comment, or a raw control byte inside a string.
  for (const char* text : {"", "   ", "\xEF\xBB\xBF{}", "{} {}", "1 2", "{\"a\":1}x", "[1,]",
                           "{\"a\" 1}", "1e400", "-1e400", "// c\n1", "\"a\x01\""}) {
    JsonDoc v;
    std::string err;
    EXPECT_FALSE(parseJSON(text, v, err)) << text;
    EXPECT_FALSE(err.empty()) << text;
    // The reason must be the module's own wording, not an underlying exception message passed
    // through.
    EXPECT_EQ(err.find("[json.exception"), std::string::npos) << err;
  }
}

TEST(JsonReadTest, NulByteIsNotTheEnd) {
  using namespace std::string_literals;
  // The std::string literals keep their embedded NUL, so the parser sees the full length and must
  // reject the NUL as a stray byte instead of stopping there.
  for (const std::string& text : {"{}\0junk"s, "12\0"s, "\0"s, "\"a\0b\""s}) {
    JsonDoc v;
    std::string err;
    EXPECT_FALSE(parseJSON(text, v, err)) << text.size();
  }
}

TEST(JsonReadTest, NestingIsCappedWithoutCrashing) {
  JsonDoc v;
  std::string err;
  // 10000 levels is the accepted maximum, and one more is refused with the limit named in the
  // reason. Much deeper, unclosed arrays and unclosed objects must also fail with an error instead
  // of crashing.
  EXPECT_TRUE(parseJSON(nested(10000), v, err)) << err;
  EXPECT_FALSE(parseJSON(nested(10001), v, err));
  EXPECT_NE(err.find("10000"), std::string::npos) << err;
  EXPECT_FALSE(parseJSON(std::string(100000, '['), v, err));
  EXPECT_FALSE(parseJSON(nested(100000), v, err));
  std::string objects;
  for (int i = 0; i < 100000; i++) objects += "{\"a\":";
  EXPECT_FALSE(parseJSON(objects, v, err));
}

TEST(JsonReadTest, InvalidUtf8AndLoneSurrogatesReadAsReplacement) {
  // One U+FFFD per bad byte: a lone continuation byte, a truncated sequence,
  // an overlong form, an encoded surrogate.
  EXPECT_EQ(parsed("\"a\x80z\"").root().asString(), "a\xEF\xBF\xBDz");
  EXPECT_EQ(parsed("\"\xE2\x82\"").root().asString(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(parsed("[\"\xC0\xAF\"]").root().at(0).asString(), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Bad bytes in a key are replaced as well, and the encoded surrogate gives one replacement per
  // byte, three in all.
  EXPECT_EQ(encoded(parsed("{\"k\xFF\":\"\xED\xA0\x80\"}")),
            "{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  // Valid text and escapes pass untouched.
  EXPECT_EQ(parsed("\"\xC3\xA9\\u00e9\\ud83d\\ude00\\\"\"").root().asString(),
            "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\"");
  // An escaped high surrogate that has no low partner, and a low surrogate standing alone, each
  // become one replacement, while the character between them survives.
  EXPECT_EQ(parsed("\"\\ud800x\\udc00\"").root().asString(), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(parsed("\"\\ud800\\u0041\"").root().asString(), "\xEF\xBF\xBD" "A");
  // Outside strings a bad byte is still a syntax error.
  JsonDoc v;
  std::string err;
  EXPECT_FALSE(parseJSON("[1,\xFF]", v, err));
}

TEST(JsonReadTest, GenericValuesHoldDoublesAndLastDuplicateWins) {
  // 9007199254740993 is one past 2^53, so as a double it rounds down to 9007199254740992. The
  // repeated key a keeps only its later object value, leaving three members.
  JsonDoc doc = parsed("{\"n\": 9007199254740993, \"i\": 5, \"a\": 1, \"a\": {\"x\": [2]}}");
  JsonValue v = doc.root();
  EXPECT_EQ(v.get("n").asNumber(), 9007199254740992.0);
  // str shows the double in exponent form, while the encoder below prints the same value as a
  // plain integer.
  EXPECT_EQ(str(v.get("n")), "9.007199254740992e+15");
  EXPECT_EQ(v.get("i").asNumber(), 5.0);
  std::string a, err;
  EXPECT_TRUE(encodeJSON(v.get("a"), -1, a, err));
  EXPECT_EQ(a, R"({"x":[2]})");
  EXPECT_EQ(v.size(), 3u);
  // Encoding a parsed object sorts members by key, so a, i, n come out in that order whatever
  // order the input used.
  EXPECT_EQ(encoded(doc), R"({"a":{"x":[2]},"i":5,"n":9007199254740992})");
}

TEST(JsonReadTest, NumbersReadAsDoublesWithTheirSign) {
  struct Case { const char* text; const char* json; const char* shown; };
  for (const Case& c : std::initializer_list<Case>{
           {"1000000000000000000000000000000", "1e+30", "1e+30"},
           {"-1000000000000000000000000000000", "-1e+30", "-1e+30"},
           {"18446744073709551616", "18446744073709552000", "1.8446744073709552e+19"},
           {"-9223372036854775809", "-9223372036854776000", "-9.223372036854776e+18"},
           {"-0", "-0", "-0"},
           {"[-0, 0, -0.0, -0e5]", "[-0,0,-0,-0]", "[-0 0 -0 -0]"},
           {"{\"a\":-0}", "{\"a\":-0}", "map[a:-0]"},
           {"[\"x-0\", -0 ]", "[\"x-0\",-0]", "[x-0 -0]"},
           {"1.5e300", "1.5e+300", "1.5e+300"},
       }) {
    // Integers beyond int64 survive only as doubles and lose their low digits. Negative zero keeps
    // its sign everywhere, inside arrays and objects too, in both the encoding and formatValue's
    // display.
    JsonDoc doc = parsed(c.text);
    EXPECT_EQ(encoded(doc), c.json) << c.text;
    EXPECT_EQ(formatValue(doc.root()), c.shown) << c.text;
  }
  // Out of the double's range, and a long integer glued to a bad byte: errors.
  for (const char* text : {"1e400", "[1e400]", "-1e400", "100000000000000000000000x"}) {
    JsonDoc v;
    std::string err;
    EXPECT_FALSE(parseJSON(text, v, err)) << text;
  }
  // An integer literal is still known as one, for records.
  JsonDoc doc = parsed("[5, 5.0, 9223372036854775807, 9223372036854775808, -0, -0.0, \"-0\", -0]");
  std::vector<bool> integer;
  for (JsonValue e : doc.root()) integer.push_back(e.isInteger());
  EXPECT_EQ(integer, (std::vector<bool>{true, false, true, false, true, false, false, true}));
}

TEST(JsonReadTest, ReasonsAreShortWhateverTheInput) {
  // A long unterminated string, a long run of garbage, a deep document:
  // the reason never carries the input.
  for (const std::string& text : {"\"" + std::string(5'000'000, 'x'), std::string(1'000'000, '}'),
                                  std::string(20000, '[') + std::string(20000, ']'),
                                  "{\"a\":" + std::string(100000, '1') + "x}"}) {
    JsonDoc v;
    std::string err;
    EXPECT_FALSE(parseJSON(text, v, err));
    // A bound of 200 bytes shows that the reason never quotes the input, even for text millions of
    // bytes long.
    EXPECT_LT(err.size(), 200u) << err.substr(0, 300);
  }
}

TEST(JsonReadTest, TextWithRoomAfterItIsReadWhereItLies) {
  // The answer buffer's own room is used; the text parsed is the same either way.
  std::string body = R"({"name":"a","n":[1,2]})";
  // Reserving kJSONPadding spare bytes lets the parser read the text in place. Blanking the buffer
  // afterwards checks that the parsed values no longer depend on it.
  body.reserve(body.size() + kJSONPadding);
  JsonDoc doc;
  std::string err;
  ASSERT_TRUE(parseJSON(body, doc, err)) << err;
  body.assign(body.size(), ' ');  // the document no longer needs the text
  EXPECT_EQ(getString(doc.root(), "name"), "a");
  EXPECT_EQ(doc.root().get("n").size(), 2u);
}

TEST(JsonRecordTest, IntegerFieldTakesOnlyInt64Literals) {
  struct Case { const char* text; bool ok; int64_t want; };
  // The target is left as it was for null or a missing key, and -0 is accepted as zero. A float
  // literal, an out-of-range integer or a string is refused with the field named in quotes, and
  // port keeps its preset 42.
  for (const Case& c : std::initializer_list<Case>{
           {"{\"port\": 5}", true, 5},
           {"{\"port\": -9223372036854775808}", true, INT64_MIN},
           {"{\"port\": 9223372036854775807}", true, INT64_MAX},
           {"{\"port\": null}", true, 42},
           {"{}", true, 42},
           {"{\"port\": -0}", true, 0},
           {"{\"port\": 5.0}", false, 42},
           {"{\"port\": -0.0}", false, 42},
           {"{\"port\": 1e3}", false, 42},
           {"{\"port\": 9223372036854775808}", false, 42},
           {"{\"port\": -9223372036854775809}", false, 42},
           {"{\"port\": \"5\"}", false, 42},
       }) {
    JsonDoc doc;
    std::string err;
    ASSERT_TRUE(parseJSON(c.text, doc, err)) << err;
    int64_t port = 42;
    EXPECT_EQ(decodeIntField(doc.root(), "port", port, err), c.ok) << c.text;
    EXPECT_EQ(port, c.want) << c.text;
    if (!c.ok) {
      EXPECT_NE(err.find("\"port\""), std::string::npos) << err;
    }
  }
}

TEST(JsonRecordTest, FieldsMatchExactlyFirstThenWithoutCase) {
  JsonDoc parsedDoc;
  std::string err;
  // Token and token are both present, so the exact-case key must win. SERVER matches server only
  // by ignoring case. A type mismatch leaves the target unchanged, and the reason names both the
  // found type and the wanted one.
  ASSERT_TRUE(parseJSON(
      "{\"SERVER\": \"a\", \"Token\": \"t\", \"token\": \"exact\", \"CA_Cert\": 7, \"Insecure\": \"yes\"}",
      parsedDoc, err));
  JsonValue doc = parsedDoc.root();
  std::string server, token, ca = "keep";
  EXPECT_TRUE(decodeStringField(doc, "server", server, err));
  EXPECT_EQ(server, "a");
  EXPECT_TRUE(decodeStringField(doc, "token", token, err));
  EXPECT_EQ(token, "exact");
  EXPECT_FALSE(decodeStringField(doc, "ca_cert", ca, err));
  EXPECT_EQ(ca, "keep");
  bool insecure = false;
  EXPECT_FALSE(decodeBoolField(doc, "insecure", insecure, err));
  EXPECT_NE(err.find("string"), std::string::npos) << err;
  EXPECT_NE(err.find("bool"), std::string::npos) << err;
  EXPECT_FALSE(doc.field("missing"));
  // A default JsonValue holds no object, and field reports absence instead of failing.
  EXPECT_FALSE(JsonValue().field("server"));
  // Case folding is Unicode-aware: "ÉTAT" matches "état".
  ASSERT_TRUE(parseJSON("{\"\xC3\x89TAT\": 1.5}", parsedDoc, err));
  double state = 0;
  EXPECT_TRUE(decodeNumberField(parsedDoc.root(), "\xC3\xA9tat", state, err));
  EXPECT_EQ(state, 1.5);
}

TEST(JsonGetterTest, WrongTypesAndNonObjectsReadAsEmpty) {
  JsonDoc doc = parsed("{\"s\": \"x\", \"n\": 2, \"b\": true, \"z\": null, \"l\": [], \"o\": {}}");
  JsonValue v = doc.root();
  EXPECT_EQ(getString(v, "s"), "x");
  EXPECT_EQ(getString(v, "n"), "");
  EXPECT_EQ(getString(v, "z"), "");
  EXPECT_EQ(getNumber(v, "n"), 2);
  EXPECT_EQ(getNumber(v, "s"), 0);
  EXPECT_TRUE(getBool(v, "b"));
  EXPECT_FALSE(getBool(v, "n"));
  EXPECT_TRUE(getArray(v, "l"));
  EXPECT_FALSE(getArray(v, "o"));
  EXPECT_TRUE(getObject(v, "o"));
  EXPECT_FALSE(getObject(v, "z"));
  // getMember reports a null member as present because it checks existence only, while getObject
  // also requires an object.
  EXPECT_TRUE(getMember(v, "z"));
  EXPECT_FALSE(getMember(v, "missing"));
  // On a non-object root every lookup reads as absent or empty instead of raising an error.
  for (const char* notObject : {"null", "[1]", "\"s\""}) {
    EXPECT_FALSE(getMember(parsed(notObject).root(), "s")) << notObject;
    EXPECT_EQ(getString(parsed(notObject).root(), "s"), "") << notObject;
  }
}

TEST(JsonWriteTest, NumberForms) {
  struct Case { double x; const char* want; };
  // Doubles print as plain decimals up to 1e20 and in exponent form from 1e21 on. Small values
  // stay decimal down to 1e-6 and switch to the e-7 style below that, using the shortest digits
  // that read back to the same value, e.g. 0.1.
  for (const Case& c : std::initializer_list<Case>{
           {1.0, "1"}, {0.5, "0.5"}, {0, "0"}, {-0.0, "-0"}, {-2.5, "-2.5"},
           {123456789, "123456789"}, {1e20, "100000000000000000000"},
           {1.2345678901234567e20, "123456789012345670000"}, {1e21, "1e+21"},
           {-1.5e300, "-1.5e+300"}, {1e-6, "0.000001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"},
           {1.23e-100, "1.23e-100"}, {0.1, "0.1"}, {1e6, "1000000"}, {5e-324, "5e-324"},
       }) {
    EXPECT_EQ(formatJSONNumber(c.x), c.want);
  }
  // Values built by the library's parse keep unsigned and signed 64-bit integers exact, without
  // passing through a double.
  EXPECT_EQ(encoded(Json::parse("[9223372036854775807, 18446744073709551615, -3]")),
            "[9223372036854775807,18446744073709551615,-3]");
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case { std::string in; const char* want; };
  for (const Case& c : std::initializer_list<Case>{
           {"a\"b\\c", R"("a\"b\\c")"},
           {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
           {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
           {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
           {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
           {"bad\xFF\xE2\x82z", R"("bad\ufffd\ufffd\ufffdz")"},
           {"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 /", "\"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 /\""},
       }) {
    EXPECT_EQ(encoded(Json(c.in)), c.want) << c.in;
  }
  Json keyed = Json::object();
  keyed["<k>"] = 1;
  EXPECT_EQ(encoded(keyed), R"({"\u003ck\u003e":1})");
}

TEST(JsonWriteTest, NonFiniteAndBinaryAreErrors) {
  struct Case { double x; const char* reason; };
  for (const Case& c : std::initializer_list<Case>{
           {std::nan(""), "NaN"},
           {std::numeric_limits<double>::infinity(), "+Inf"},
           {-std::numeric_limits<double>::infinity(), "-Inf"},
       }) {
    std::string out = "untouched", err;
    // The non-finite value sits inside a nested array, so the error must surface from depth.
    // Because out stays untouched, a failure writes no partial text.
    EXPECT_FALSE(encodeJSON(Json{{"a", Json::array({1, c.x})}}, 2, out, err));
    EXPECT_EQ(err, std::string("json: unsupported value: ") + c.reason);
    EXPECT_EQ(out, "untouched");
  }
  std::string out, err;
  EXPECT_FALSE(encodeJSON(Json::binary({1, 2}), -1, out, err));
  EXPECT_FALSE(err.empty());
}

TEST(JsonWriteTest, MemberOrderAndIndentation) {
  JsonDoc generic = parsed("{\"b\": 1, \"a\": 2.5, \"B\": null}");
  // Parsed objects come out sorted bytewise, which puts capital B before a and b, whereas
  // OrderedJson keeps insertion order.
  EXPECT_EQ(encoded(generic), R"({"B":null,"a":2.5,"b":1})");

  OrderedJson record;
  record["server"] = "https://h";
  record["token"] = "t";
  record["insecure"] = true;
  EXPECT_EQ(encoded(record), R"({"server":"https://h","token":"t","insecure":true})");

  JsonDoc v = parsed(R"({"list": [1, {"x": []}, {}], "empty": {}, "s": "a"})");
  // With indent 2 each level adds two spaces, but empty arrays and objects stay on one line as []
  // and {}.
  EXPECT_EQ(encoded(v, 2),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"s\": \"a\"\n"
            "}");
  EXPECT_EQ(encoded(v), R"({"empty":{},"list":[1,{"x":[]},{}],"s":"a"})");
  EXPECT_EQ(encoded(Json(nullptr), 2), "null");
  EXPECT_EQ(encoded(Json::array(), 2), "[]");
  EXPECT_EQ(encoded(Json::object(), 2), "{}");
}

TEST(JsonWriteTest, RoundTripsWhatItReads) {
  const std::string text = R"({"a":[1,0.25,-3e-9,"x\u003cy",true,null],"b":{"c":"\u2028"}})";
  EXPECT_EQ(encoded(parsed(text)), text);
  // A document at the reader's 10000-level maximum must also encode back unchanged.
  EXPECT_EQ(encoded(parsed(nested(10000))), nested(10000));
}

}  // namespace
}  // namespace pelkin
