// JSON values as the platform sends them and as we write them.
//
// Reading (json_reader.cpp): parseJSON decodes one document into a JsonDoc,
// and commands look at it through JsonValue views. The reader's rules
// hold whatever parser sits underneath: a leading byte-order mark is
// refused, nesting is capped at kMaxJSONDepth, data after the value is an
// error, a NUL byte is an error, bytes that are not valid UTF-8 inside
// strings read as U+FFFD (one per bad byte), the last of duplicate members
// wins, and numbers read as doubles (an integer literal too long for 64 bits
// too; 1e400 is an error; -0 keeps its sign) while remembering whether they
// were written as integers, for records.
//
// Records (json_records.cpp): answers that must be objects, the getters of
// generic members, and record fields decoded strictly.
//
// Writing (json_writer.cpp) is ours: members of generic objects come out
// sorted, those of records (OrderedJson) in the order they were added,
// numbers in their shortest form and the characters <, > and & escaped.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelkin {

// Values we build ourselves: request bodies, records we print.
// Members of a Json object are sorted; an OrderedJson keeps insertion order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJSONDepth = 10000;

class JsonValue;
// The reader behind parseJSON's forms; `padded`: kJSONPadding bytes after
// the text may be read.
bool parseText(const char* data, size_t size, bool padded, class JsonDoc& doc, std::string& err);

// A decoded document. It owns everything its values point into, so a
// JsonValue (and a string_view taken from one) is valid while it lives.
class JsonDoc {
 public:
  JsonDoc();
  ~JsonDoc();
  JsonDoc(JsonDoc&&) noexcept;
  JsonDoc& operator=(JsonDoc&&) noexcept;
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

  // The document's value; null for a document never parsed.
  JsonValue root() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend bool parseText(const char*, size_t, bool, JsonDoc&, std::string&);
};

// A read-only view of one value in a JsonDoc, cheap to copy. A default
// JsonValue is absent (no value at all: a missing member); it reads like
// null but tests false.
class JsonValue {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;

  explicit operator bool() const { return doc_ != nullptr; }
  Type type() const;
  bool isNull() const { return type() == Type::Null; }  // absent too
  bool isBool() const { return type() == Type::Bool; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isObject() const { return type() == Type::Object; }
  // A number written as an integer literal (no fraction, no exponent)
  // within the range of int64.
  bool isInteger() const;

  // The value itself; a value of another type gives false, 0 or "".
  bool asBool() const;
  double asNumber() const;
  int64_t asInt() const;  // meaningful when isInteger()
  std::string_view asString() const;

  // Elements of an array or members of an object (duplicates counted once);
  // 0 for anything else.
  size_t size() const;
  bool empty() const;

  // An array's elements: for (JsonValue e : list). Nothing for other types.
  class Iterator;
  Iterator begin() const;
  Iterator end() const;
  JsonValue at(size_t i) const;  // absent when out of range or not an array

  // An object's members sorted by name, the last of duplicates winning.
  std::vector<std::pair<std::string_view, JsonValue>> members() const;
  // The same into `out`, which is cleared first and keeps its memory.
  void members(std::vector<std::pair<std::string_view, JsonValue>>& out) const;
  // The member of that exact name (the last, when repeated); absent when
  // there is none or this is not an object.
  JsonValue get(std::string_view name) const;
  // A member for a record field: the exact name first, else one whose name
  // matches without regard to case.
  JsonValue field(std::string_view name) const;

  // A copy we can build with (request bodies): numbers as doubles.
  Json toJson() const;

  // "null", "bool", "number", "string", "array" or "object".
  const char* typeName() const;

 private:
  friend class JsonDoc;
  friend class Iterator;
  friend struct JsonAccess;
  JsonValue(const void* doc, size_t index) : doc_(doc), index_(index) {}
  // The parsed document and the value's place in it; doc_ is null for an
  // absent value.
  const void* doc_ = nullptr;
  size_t index_ = 0;
};

class JsonValue::Iterator {
 public:
  JsonValue operator*() const { return JsonValue(doc_, index_); }
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return index_ == o.index_; }
  bool operator!=(const Iterator& o) const { return index_ != o.index_; }

 private:
  friend class JsonValue;
  Iterator(const void* doc, size_t index) : doc_(doc), index_(index) {}
  const void* doc_;
  size_t index_;
};

// Decodes exactly one JSON document. Returns false with a short reason in
// `err` (never the whole input) when the text is not one. A std::string with
// room for kJSONPadding bytes beyond its size is read where it lies; other
// text is copied first.
bool parseJSON(std::string_view text, JsonDoc& doc, std::string& err);
bool parseJSON(const std::string& text, JsonDoc& doc, std::string& err);
inline bool parseJSON(const char* text, JsonDoc& doc, std::string& err) {
  return parseJSON(std::string_view(text), doc, err);
}
inline constexpr size_t kJSONPadding = 64;

// Decodes an answer that must be a JSON object. JSON null reads as an object
// without members; text that is not JSON, or JSON of another type, gives the
// reason.
std::optional<std::string> decodeObject(std::string_view body, JsonDoc& doc);
std::optional<std::string> decodeObject(const std::string& body, JsonDoc& doc);
inline std::optional<std::string> decodeObject(const char* body, JsonDoc& doc) {
  return decodeObject(std::string_view(body), doc);
}

// Members of a generic value, each read with the type it should have: a
// member that is absent, null or of another type gives the empty text, 0,
// false, or an absent value. A value that is not an object has no members.
std::string getString(JsonValue obj, std::string_view name);
double getNumber(JsonValue obj, std::string_view name);
bool getBool(JsonValue obj, std::string_view name);
JsonValue getArray(JsonValue obj, std::string_view name);   // absent unless an array
JsonValue getObject(JsonValue obj, std::string_view name);  // absent unless an object
JsonValue getMember(JsonValue obj, std::string_view name);  // any type; absent when missing

// Record field decoders: the member is found as JsonValue::field finds it.
// Each returns false with a reason in `err` when the member is present but
// of the wrong JSON type; null or absence leaves `out` unchanged. An integer
// field takes only an integer literal within int64.
bool decodeStringField(JsonValue obj, std::string_view name, std::string& out, std::string& err);
bool decodeBoolField(JsonValue obj, std::string_view name, bool& out, std::string& err);
bool decodeIntField(JsonValue obj, std::string_view name, int64_t& out, std::string& err);
bool decodeNumberField(JsonValue obj, std::string_view name, double& out, std::string& err);
// A field holding a list of records: `out` becomes the list (absent for a
// null or missing member); false with a reason when it is not a list or an
// element is neither an object nor null (a null element is an empty record).
bool decodeObjectListField(JsonValue obj, std::string_view name, JsonValue& out, std::string& err);

// The reason a record field's member has the wrong JSON type:
// json: cannot decode string into field "name" of type list
std::string fieldTypeError(JsonValue v, std::string_view name, const char* fieldType);

// Walks a value that should be a list of objects: null (or absent) is an
// empty list, and a null element stands for an empty object. `each` sees the
// elements in order and stops the walk by returning false. When the value is
// not a list, or an element is neither an object nor null, `at` is set to
// that value and the walk ends there; each caller words that in its own way.
enum class ObjectListFault { None, NotAList, NotAnObject, Stopped };
template <class Each>
ObjectListFault walkObjectList(JsonValue list, JsonValue& at, Each each) {
  if (list.isNull()) return ObjectListFault::None;
  if (!list.isArray()) {
    at = list;
    return ObjectListFault::NotAList;
  }
  for (JsonValue e : list) {
    if (!e.isNull() && !e.isObject()) {
      at = e;
      return ObjectListFault::NotAnObject;
    }
    if (!each(e)) return ObjectListFault::Stopped;
  }
  return ObjectListFault::None;
}
inline ObjectListFault walkObjectList(JsonValue list, JsonValue& at) {
  return walkObjectList(list, at, [](JsonValue) { return true; });
}

// The same value as a record whose members keep the sorted order they have
// now; moved, not copied, and walked with a stack of its own, so that a value
// nested as deeply as the reader allows cannot exhaust the stack. (nlohmann's
// own conversion, and its copy, recurse once per level.)
OrderedJson toOrdered(Json&& value);

// Encodes a value. indent < 0 gives compact JSON; otherwise members and
// elements go on lines of their own, `indent` blanks per level. Returns false
// with a reason in `err` for a value JSON cannot carry (a non-finite number,
// a binary value); `out` is then untouched.
bool encodeJSON(const Json& value, int indent, std::string& out, std::string& err);
bool encodeJSON(const OrderedJson& value, int indent, std::string& out, std::string& err);
bool encodeJSON(JsonValue value, int indent, std::string& out, std::string& err);
// The same, written to a stream in chunks as it is produced (a decoded value
// always encodes; standard output goes the way cli.h writes it). Returns
// false when the stream fails.
bool writeJSON(JsonValue value, int indent, FILE* out);

// Writes a double as JSON writes it: shortest round-trip digits, plain when
// 1e-6 <= |x| < 1e21 (or zero), else exponent form such as 1e+21 or 1e-7.
std::string formatJSONNumber(double x);

}  // namespace pelkin
