#include "core/json.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace pelkin {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// a person reading ours has no use for that part.
std::string stripExceptionPrefix(const std::string& what) {
  if (what.rfind("[json.exception.", 0) == 0) {
    size_t end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; k++) {
    char c = s[k];
    if (!isHex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// nlohmann rejects two things inside strings that we read leniently, as the
// platform's servers write them: bytes that are not valid UTF-8, and \u
// escapes of unpaired surrogates. Both become U+FFFD (one per bad byte, one
// per lone escape). Everything outside strings is left for the parser to
// judge. Returns false when the text needs no change.
bool sanitizeStrings(std::string_view in, std::string& out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  static constexpr std::string_view kEscapedReplacement = "\\ufffd";
  size_t copied = 0;  // in[0, copied) is already in `out`
  bool changed = false;
  auto replace = [&](size_t from, size_t len, std::string_view with) {
    if (!changed) {
      out.clear();
      out.reserve(in.size() + 16);
      changed = true;
    }
    out.append(in.substr(copied, from - copied));
    out.append(with);
    copied = from + len;
  };

  bool inString = false;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (!inString) {
      if (c == '"') inString = true;
      i++;
      continue;
    }
    if (c == '"') {
      inString = false;
      i++;
    } else if (c == '\\') {
      if (i + 1 < in.size() && in[i + 1] == 'u') {
        int cp = hex4(in, i + 2);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          int low = -1;
          if (i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') low = hex4(in, i + 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;  // a proper pair
          } else {
            replace(i, 6, kEscapedReplacement);
            i += 6;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          replace(i, 6, kEscapedReplacement);
          i += 6;
        } else {
          i += 2;  // the parser checks the digits
        }
      } else {
        i += 2;
      }
    } else if (c < 0x80) {
      i++;
    } else {
      size_t len = 0;
      if (decodeRune(in, i, len) < 0) replace(i, 1, kReplacement);
      i += len;
    }
  }
  if (changed) out.append(in.substr(copied));
  return changed;
}

// Builds the document from nlohmann's SAX events, so that we decide depth,
// duplicate members and number types ourselves. The parser underneath is
// iterative, so refusing to open level kMaxJSONDepth + 1 bounds everything.
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DomBuilder(Json& root, bool exact) : root_(root), exact_(exact) {}

  const std::string& error() const { return error_; }

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Json(b)) != nullptr; }
  bool number_integer(number_integer_t v) {
    return put(exact_ ? Json(v) : Json(static_cast<double>(v))) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    return put(exact_ ? Json(v) : Json(static_cast<double>(v))) != nullptr;
  }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)) != nullptr; }
  bool string(string_t& s) { return put(Json(std::move(s))) != nullptr; }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // operator[] finds an earlier member of the same name, so the last wins.
    member_ = &stack_.back()->get_ref<Json::object_t&>()[std::move(k)];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = stripExceptionPrefix(ex.what());
    return false;
  }

 private:
  Json* put(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool open(Json&& container) {
    if (stack_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
      error_ = "nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels";
      return false;
    }
    // Pointers into the parent stay valid: only the innermost open container
    // ever grows.
    stack_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  bool exact_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string error_;
};

bool parseDocument(std::string_view text, Json& out, std::string& err, bool exact) {
  // nlohmann would skip a byte-order mark without a word.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    err = "parse error at line 1, column 1: the text begins with a byte-order mark";
    return false;
  }
  // The parser would take a NUL byte for the end of the input and ignore
  // whatever follows it; raw control bytes are never valid JSON anyway.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    err = "invalid character NUL at offset " + std::to_string(nul);
    return false;
  }
  std::string sanitized;
  if (sanitizeStrings(text, sanitized)) text = sanitized;

  Json doc;
  DomBuilder builder(doc, exact);
  bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                            nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!ok) {
    err = builder.error().empty() ? "invalid JSON" : builder.error();
    return false;
  }
  out = std::move(doc);
  return true;
}

// ---- writing ----

void appendHex4(std::string& out, unsigned v) {
  static const char* digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so that the text is safe inside HTML.
        case '<': case '>': case '&': appendHex4(out, c); break;
        default:
          if (c < 0x20) appendHex4(out, c);
          else out += static_cast<char>(c);
      }
      i++;
      continue;
    }
    size_t len = 0;
    int32_t cp = decodeRune(s, i, len);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Line separators that JavaScript would take as line ends.
      appendHex4(out, static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void newline(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
}

// A value without members or elements to visit: a scalar or an empty
// container.
template <class J>
bool encodeLeaf(const J& v, std::string& out, std::string& err) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
      out += "null";
      return true;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return true;
    case value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return true;
    case value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return true;
    case value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) {
        err = "json: unsupported value: " + formatJSONNumber(d);
        return false;
      }
      out += formatJSONNumber(d);
      return true;
    }
    case value_t::string:
      appendJSONString(out, v.template get_ref<const typename J::string_t&>());
      return true;
    case value_t::array:
      out += "[]";
      return true;
    case value_t::object:
      out += "{}";
      return true;
    case value_t::binary:
      err = "json: unsupported type: binary";
      return false;
    case value_t::discarded:
    default:
      err = "json: unsupported type: discarded value";
      return false;
  }
}

// Walks the value with a stack of its own rather than by recursion, so that
// a document nested as deeply as the reader allows cannot exhaust the stack.
template <class J>
bool encodeValue(const J& root, int indent, std::string& out, std::string& err) {
  struct Open {
    const J* container;
    typename J::const_iterator next;
  };
  std::vector<Open> stack;
  auto begin = [&](const J& v) {
    if ((v.is_array() || v.is_object()) && !v.empty()) {
      out += v.is_array() ? '[' : '{';
      stack.push_back({&v, v.cbegin()});
      return true;
    }
    return encodeLeaf(v, out, err);
  };

  if (!begin(root)) return false;
  while (!stack.empty()) {
    Open& top = stack.back();
    bool isArray = top.container->is_array();
    if (top.next == top.container->cend()) {
      stack.pop_back();
      if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
      out += isArray ? ']' : '}';
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
    if (!isArray) {
      appendJSONString(out, top.next.key());
      out += indent >= 0 ? ": " : ":";
    }
    const J& child = *top.next;
    ++top.next;  // before begin(), which may grow the stack and move `top`
    if (!begin(child)) return false;
  }
  return true;
}

std::string typeError(const Json& v, std::string_view name, const char* fieldType) {
  return strf("json: cannot decode %s into field \"%.*s\" of type %s", jsonTypeName(v),
              static_cast<int>(name.size()), name.data(), fieldType);
}

}  // namespace

const char* jsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

std::optional<std::string> decodeObject(std::string_view body, Json& out) {
  Json v;
  std::string err;
  if (!parseJSON(body, v, err)) return err;
  if (v.is_null()) {
    out = Json::object();
    return std::nullopt;
  }
  if (!v.is_object()) return strf("json: cannot decode %s into an object", jsonTypeName(v));
  out = std::move(v);
  return std::nullopt;
}

bool parseJSON(std::string_view text, Json& out, std::string& err) {
  return parseDocument(text, out, err, /*exact=*/false);
}

bool parseJSONExact(std::string_view text, Json& out, std::string& err) {
  return parseDocument(text, out, err, /*exact=*/true);
}

template <class J>
bool encodeJSON(const J& value, int indent, std::string& out, std::string& err) {
  std::string text;
  if (!encodeValue(value, indent, text, err)) return false;
  out = std::move(text);
  return true;
}

template bool encodeJSON<Json>(const Json&, int, std::string&, std::string&);
template bool encodeJSON<OrderedJson>(const OrderedJson&, int, std::string&, std::string&);

std::string formatJSONNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";

  // The shortest round-trip digits, as d.ddde±XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);

  double a = std::fabs(x);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // "1.5e-07" → "1.5e-7": no leading zero in a negative exponent. A
    // positive one here has at least two digits anyway.
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    return sci;
  }

  // Lay the same digits out without exponent. (std::to_chars in fixed form
  // would print the exact binary value of large numbers, not these digits.)
  size_t e = sci.find('e');
  int exp10 = std::stoi(sci.substr(e + 1));
  bool negative = sci[0] == '-';
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; k++)
    if (sci[k] != '.') digits += sci[k];

  std::string out = negative ? "-" : "";
  int point = exp10 + 1;  // digits before the decimal point
  int nd = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= nd) {
    out += digits;
    out.append(static_cast<size_t>(point - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// ---- generic getters ----

const Json* getMember(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Json::object_t&>();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

std::string getString(const Json& obj, std::string_view name) {
  const Json* v = getMember(obj, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double getNumber(const Json& obj, std::string_view name) {
  const Json* v = getMember(obj, name);
  return v && v->is_number() ? v->get<double>() : 0;
}

bool getBool(const Json& obj, std::string_view name) {
  const Json* v = getMember(obj, name);
  return v && v->is_boolean() && v->get<bool>();
}

const Json* getArray(const Json& obj, std::string_view name) {
  const Json* v = getMember(obj, name);
  return v && v->is_array() ? v : nullptr;
}

const Json* getObject(const Json& obj, std::string_view name) {
  const Json* v = getMember(obj, name);
  return v && v->is_object() ? v : nullptr;
}

// ---- record fields ----

const Json* findField(const Json& obj, std::string_view name) {
  if (const Json* exact = getMember(obj, name)) return exact;
  if (!obj.is_object()) return nullptr;
  for (const auto& [key, value] : obj.get_ref<const Json::object_t&>())
    if (equalFold(key, name)) return &value;
  return nullptr;
}

bool decodeStringField(const Json& obj, std::string_view name, std::string& out, std::string& err) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) {
    err = typeError(*v, name, "string");
    return false;
  }
  out = v->get<std::string>();
  return true;
}

bool decodeBoolField(const Json& obj, std::string_view name, bool& out, std::string& err) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) {
    err = typeError(*v, name, "bool");
    return false;
  }
  out = v->get<bool>();
  return true;
}

bool decodeIntField(const Json& obj, std::string_view name, int64_t& out, std::string& err) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return true;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return true;
  }
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return true;
  }
  if (v->is_number()) {
    // A fraction, an exponent, or an integer beyond the 64-bit range.
    std::string shown = v->is_number_unsigned() ? std::to_string(v->get<uint64_t>())
                                                : formatJSONNumber(v->get<double>());
    err = strf("json: cannot decode number %s into field \"%.*s\" of type integer", shown.c_str(),
               static_cast<int>(name.size()), name.data());
    return false;
  }
  err = typeError(*v, name, "integer");
  return false;
}

bool decodeNumberField(const Json& obj, std::string_view name, double& out, std::string& err) {
  const Json* v = findField(obj, name);
  if (!v || v->is_null()) return true;
  if (!v->is_number()) {
    err = typeError(*v, name, "number");
    return false;
  }
  out = v->get<double>();
  return true;
}

}  // namespace pelkin
