// JSON values as the platform sends them and as we write them.
//
// Reading sits on nlohmann's parser with our own rules on top: a leading
// byte-order mark is refused, nesting is capped, data after the value is an
// error, and bytes that are not valid UTF-8 read as U+FFFD. Writing is ours:
// members of generic objects come out sorted, those of records (ordered_json)
// in the order they were added, numbers in their shortest form and the
// characters <, > and & escaped.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin {

// A generic decoded value: objects are sorted maps, numbers are doubles.
using Json = nlohmann::json;
// A record with named members, written in declared (insertion) order.
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJSONDepth = 10000;

// Decodes one JSON document into a generic value. Every number becomes a
// double, as a float64-based reader would hold it (an integer beyond 2^53
// loses its low digits). Returns false with a reason in `err` when the text
// is not exactly one JSON value.
bool parseJSON(std::string_view text, Json& out, std::string& err);

// As parseJSON, but integer literals stay integers (number_integer or
// number_unsigned), so that a record decoder can tell 5 from 5.0.
bool parseJSONExact(std::string_view text, Json& out, std::string& err);

// Encodes a value. indent < 0 gives compact JSON; otherwise members and
// elements go on lines of their own, `indent` blanks per level. Returns false
// with a reason in `err` for a value JSON cannot carry (a non-finite number,
// a binary value). Defined for Json and OrderedJson.
template <class J>
bool encodeJSON(const J& value, int indent, std::string& out, std::string& err);

// Decodes an answer that must be a JSON object. JSON null reads as an object
// without members; text that is not JSON, or JSON of another type, gives the
// reader's reason.
std::optional<std::string> decodeObject(std::string_view body, Json& out);

// "null", "bool", "number", "string", "array" or "object".
const char* jsonTypeName(const Json& v);

// Members of a generic value, each read with the type it should have: a
// member that is absent, null or of another type gives the empty text, 0,
// false, or nullptr. A value that is not an object has no members.
std::string getString(const Json& obj, std::string_view name);
double getNumber(const Json& obj, std::string_view name);
bool getBool(const Json& obj, std::string_view name);
const Json* getArray(const Json& obj, std::string_view name);   // nullptr unless an array
const Json* getObject(const Json& obj, std::string_view name);  // nullptr unless an object
const Json* getMember(const Json& obj, std::string_view name);  // any type, nullptr when absent

// Finds a member for a record field: the exact name first, else one whose
// name matches without regard to case. nullptr when neither exists.
const Json* findField(const Json& obj, std::string_view name);

// Record field decoders. Each returns false with a reason in `err` when the
// member is present but of the wrong JSON type; null leaves `out` unchanged.
bool decodeStringField(const Json& obj, std::string_view name, std::string& out, std::string& err);
bool decodeBoolField(const Json& obj, std::string_view name, bool& out, std::string& err);
bool decodeIntField(const Json& obj, std::string_view name, int64_t& out, std::string& err);
bool decodeNumberField(const Json& obj, std::string_view name, double& out, std::string& err);

// Writes a double as JSON writes it: shortest round-trip digits, plain when
// 1e-6 <= |x| < 1e21 (or zero), else exponent form such as 1e+21 or 1e-7.
std::string formatJSONNumber(double x);

}  // namespace pelkin
