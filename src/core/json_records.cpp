// Records: answers read as objects, generic members read with the type
// they should have, and record fields decoded strictly.
#include "core/json.h"

#include "core/text.h"

#include <string>

namespace pelkin {

// On a parse failure the parser's message comes back. A null root, as in the body "null", is
// accepted, and so is an object. Any other root is refused with its type name, for example "json:
// cannot decode array into an object". Returning nullopt means success.
std::optional<std::string> decodeObject(std::string_view body, JsonDoc& doc) {
  std::string err;
  if (!parseJSON(body, doc, err)) return err;
  JsonValue v = doc.root();
  if (!v.isNull() && !v.isObject()) return strf("json: cannot decode %s into an object", v.typeName());
  return std::nullopt;
}

// Follows the same rules as the string_view overload: it returns the parse error, a type error for
// a root that is neither null nor an object, or nullopt.
std::optional<std::string> decodeObject(const std::string& body, JsonDoc& doc) {
  std::string err;
  if (!parseJSON(body, doc, err)) return err;
  JsonValue v = doc.root();
  if (!v.isNull() && !v.isObject()) return strf("json: cannot decode %s into an object", v.typeName());
  return std::nullopt;
}

// ---- generic getters ------------------------------------------------------------

JsonValue getMember(JsonValue obj, std::string_view name) { return obj.get(name); }

// Unlike getArray and getObject, this getter and the two after it check no type; the result is
// whatever the value's accessor returns for the member.
std::string getString(JsonValue obj, std::string_view name) { return std::string(obj.get(name).asString()); }

double getNumber(JsonValue obj, std::string_view name) { return obj.get(name).asNumber(); }

bool getBool(JsonValue obj, std::string_view name) { return obj.get(name).asBool(); }

// An absent member, or one of any other type, gives a default-constructed JsonValue instead of the
// member itself.
JsonValue getArray(JsonValue obj, std::string_view name) {
  JsonValue v = obj.get(name);
  return v.isArray() ? v : JsonValue();
}

JsonValue getObject(JsonValue obj, std::string_view name) {
  JsonValue v = obj.get(name);
  return v.isObject() ? v : JsonValue();
}

// ---- record fields --------------------------------------------------------------

std::string fieldTypeError(JsonValue v, std::string_view name, const char* fieldType) {
  // The %.*s form is used because a string_view need not end in a NUL. For name "id" and a string
  // value the text reads: cannot decode string into field "id" of type integer.
  return strf("json: cannot decode %s into field \"%.*s\" of type %s", v.typeName(),
              static_cast<int>(name.size()), name.data(), fieldType);
}


// A null field succeeds and leaves out as it was, so a default the caller set beforehand survives.
// A value of any other wrong type sets err and returns false.
bool decodeStringField(JsonValue obj, std::string_view name, std::string& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isString()) {
    err = fieldTypeError(v, name, "string");
    return false;
  }
  out = std::string(v.asString());
  return true;
}

bool decodeBoolField(JsonValue obj, std::string_view name, bool& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isBool()) {
    err = fieldTypeError(v, name, "bool");
    return false;
  }
  out = v.asBool();
  return true;
}

// A number that is not an integer gets its own message showing its value. For example, 1.5 gives
// "cannot decode number 1.5 into field ..." rather than the generic type message.
bool decodeIntField(JsonValue obj, std::string_view name, int64_t& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (v.isInteger()) {
    out = v.asInt();
    return true;
  }
  if (v.isNumber()) {
    // A fraction, an exponent, or an integer beyond the 64-bit range.
    err = strf("json: cannot decode number %s into field \"%.*s\" of type integer",
               formatJSONNumber(v.asNumber()).c_str(), static_cast<int>(name.size()), name.data());
    return false;
  }
  err = fieldTypeError(v, name, "integer");
  return false;
}

bool decodeObjectListField(JsonValue obj, std::string_view name, JsonValue& out, std::string& err) {
  // Reset first, so that out holds a default value after every failure and after a null field.
  out = JsonValue();
  const JsonValue v = obj.field(name);
  JsonValue at;
  // On NotAnObject, walkObjectList leaves the offending element in at, and the element's type goes
  // into the message.
  switch (walkObjectList(v, at)) {
    case ObjectListFault::NotAList:
      err = fieldTypeError(v, name, "list");
      return false;
    case ObjectListFault::NotAnObject:
      err = strf("json: cannot decode %s into an element of field \"%.*s\"", at.typeName(),
                 static_cast<int>(name.size()), name.data());
      return false;
    case ObjectListFault::None:
    // A Stopped walk is treated as success, the same as None.
    case ObjectListFault::Stopped:
      break;
  }
  if (!v.isNull()) out = v;
  return true;
}

// As with the other field decoders, a null field keeps out unchanged and any non-number fails.
bool decodeNumberField(JsonValue obj, std::string_view name, double& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isNumber()) {
    err = fieldTypeError(v, name, "number");
    return false;
  }
  out = v.asNumber();
  return true;
}

}  // namespace pelkin
