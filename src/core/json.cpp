/*
 * Reads JSON text into nlohmann documents and writes values back out as JSON text. parseDocument
 * rejects a leading byte-order mark and NUL bytes, lets sanitizeStrings patch invalid UTF-8 and
 * lone surrogate escapes, then drives nlohmann's SAX parser into a DomBuilder that limits nesting
 * depth. parseJSON stores the result in a JsonDoc, whose JsonValue handles hold pointers into it
 * and answer absent or mistyped members with empty defaults. Both encoders walk values with an
 * explicit stack, escaping strings through appendJSONString and numbers through formatJSONNumber,
 * into a string or, through Sink, into a FILE in chunks. The field decoders at the end turn
 * members into typed record fields or error texts.
 */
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
  // rfind with position 0 only tests for a prefix, so a message without nlohmann's tag comes back
  // unchanged.
  if (what.rfind("[json.exception.", 0) == 0) {
    size_t end = what.find("] ");
    // end + 2 skips the "] " itself, leaving only the text after the tag.
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
  // Fewer than four characters left counts as malformed, the same as a non-hex digit.
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; k++) {
    char c = s[k];
    if (!isHex(c)) return -1;
    // OR-ing with 0x20 folds 'A'–'F' onto 'a'–'f', so both cases give the same value; for example
    // "00e9" gives 233.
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
  // `out` is touched only from the first replacement on; until then the input is left as it is and
  // nothing is copied.
  size_t copied = 0;  // in[0, copied) is already in `out`
  bool changed = false;
  auto replace = [&](size_t from, size_t len, std::string_view with) {
    // The first replacement clears whatever the caller left in `out` and reserves a little room
    // for replacements longer than the bytes they stand for.
    if (!changed) {
      out.clear();
      out.reserve(in.size() + 16);
      changed = true;
    }
    // Copies the untouched stretch since the previous replacement, then the replacement itself,
    // and moves `copied` past the replaced bytes.
    out.append(in.substr(copied, from - copied));
    out.append(with);
    copied = from + len;
  };

  bool inString = false;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // Outside strings only a quote matters: it opens a string, and everything else is left for the
    // parser to judge.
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
            // Both six-character escapes are skipped together, so the low half is never seen again
            // as a lone surrogate.
            i += 12;  // a proper pair
          } else {
            // A lone high surrogate, such as one followed by plain text, becomes the escaped
            // replacement, which keeps the text valid JSON.
            replace(i, 6, kEscapedReplacement);
            i += 6;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          replace(i, 6, kEscapedReplacement);
          i += 6;
        } else {
          // Skips only the backslash and 'u'; the four digits are then read as ordinary ASCII. A
          // failed hex4 (-1) also lands here.
          i += 2;  // the parser checks the digits
        }
      } else {
        // Skips the backslash and the escaped character, so an escaped quote never ends the
        // string.
        i += 2;
      }
    } else if (c < 0x80) {
      i++;
    } else {
      size_t len = 0;
      // Each byte that decodeRune cannot decode gets its own replacement; the loop then advances
      // by the length decodeRune reports.
      if (decodeRune(in, i, len) < 0) replace(i, 1, kReplacement);
      i += len;
    }
  }
  // The tail after the last replacement completes `out`; without changes the caller keeps parsing
  // `in` itself.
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

  // root receives the top-level value; exact keeps integers as nlohmann integers rather than
  // doubles.
  DomBuilder(Json& root, bool exact) : root_(root), exact_(exact) {}

  const std::string& error() const { return error_; }

  // Each SAX callback returns false to stop the parse; put only returns nullptr when… it never
  // does here, so scalars always succeed.
  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Json(b)) != nullptr; }
  bool number_integer(number_integer_t v) {
    return put(exact_ ? Json(v) : Json(static_cast<double>(v))) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    return put(exact_ ? Json(v) : Json(static_cast<double>(v))) != nullptr;
  }
  // Floats keep nlohmann's parsed value; the text they came from is ignored.
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)) != nullptr; }
  bool string(string_t& s) { return put(Json(std::move(s))) != nullptr; }
  // The JSON input format never reports binary values, but the callback must exist; it stops the
  // parse with a message.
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

  // sax_parse returns false after this, and parseDocument passes the stored text on.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = stripExceptionPrefix(ex.what());
    return false;
  }

 private:
  // Places a value in the current container (or as the root) and returns where it now lives, so
  // open can keep a pointer to a new container.
  Json* put(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<Json::array_t&>();
      // Returning arr.back() is valid only until the array grows again, which happens only after
      // this container is closed.
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool open(Json&& container) {
    // The root container is level one, so at most kMaxJSONDepth containers are open at once;
    // opening one more fails the parse.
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
    // The parser reports end events only for containers it opened, so the stack is never empty
    // here.
    stack_.pop_back();
    return true;
  }

  Json& root_;
  bool exact_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string error_;
};

bool parseDocument(std::string_view text, Json& out, std::string& err) {
  // Always exact: integers keep their integer or unsigned kind, so isInteger and asInt see the
  // exact value.
  const bool exact = true;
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
  // Afterwards `text` may view `sanitized`, which must stay alive until parsing is done, as it
  // does in this scope.
  if (sanitizeStrings(text, sanitized)) text = sanitized;

  Json doc;
  DomBuilder builder(doc, exact);
  bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                            nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!ok) {
    // A stop without a stored message falls back to a generic one.
    err = builder.error().empty() ? "invalid JSON" : builder.error();
    return false;
  }
  // `out` is assigned only after a full parse, so a failure leaves it as it was.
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
    // ASCII is handled byte by byte; anything from 0x80 up is decoded as UTF-8 below.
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
      // Each undecodable sequence becomes one escaped replacement character, so the output is
      // always valid UTF-8.
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Line separators that JavaScript would take as line ends.
      appendHex4(out, static_cast<unsigned>(cp));
    } else {
      // Valid multi-byte characters are copied as they are.
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void newline(std::string& out, int indent, int level) {
  out += '\n';
  // Indents by indent × level spaces; for example an indent of 2 at level 3 gives six spaces.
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
        // NaN and infinities have no JSON form; the message shows them as formatJSONNumber spells
        // them, such as "+Inf".
        err = "json: unsupported value: " + formatJSONNumber(d);
        return false;
      }
      out += formatJSONNumber(d);
      return true;
    }
    case value_t::string:
      appendJSONString(out, v.template get_ref<const typename J::string_t&>());
      return true;
    // Only empty containers reach here; encodeTree opens non-empty ones itself, so "[]" never gets
    // a line break inside.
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
bool encodeTree(const J& root, int indent, std::string& out, std::string& err) {
  struct Open {
    const J* container;
    typename J::const_iterator next;
  };
  std::vector<Open> stack;
  auto begin = [&](const J& v) {
    // A non-empty container writes only its opening bracket and is pushed; its members are written
    // by the loop.
    if ((v.is_array() || v.is_object()) && !v.empty()) {
      out += v.is_array() ? '[' : '{';
      stack.push_back({&v, v.cbegin()});
      return true;
    }
    return encodeLeaf(v, out, err);
  };

  // A negative indent means compact output with no line breaks.
  if (!begin(root)) return false;
  while (!stack.empty()) {
    Open& top = stack.back();
    bool isArray = top.container->is_array();
    if (top.next == top.container->cend()) {
      stack.pop_back();
      // After the pop the stack size is the parent's level, so the closing bracket lines up with
      // the line that opened it.
      if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
      out += isArray ? ']' : '}';
      continue;
    }
    // A comma goes before every member except the first.
    if (top.next != top.container->cbegin()) out += ',';
    if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
    if (!isArray) {
      appendJSONString(out, top.next.key());
      // Indented output puts a space after the colon; compact output does not.
      out += indent >= 0 ? ": " : ":";
    }
    const J& child = *top.next;
    ++top.next;  // before begin(), which may grow the stack and move `top`
    if (!begin(child)) return false;
  }
  return true;
}

// ---- writing decoded values ---------------------------------------------------

// Output that goes to a stream in chunks, or into a string.
class Sink {
 public:
  // Reserves one chunk plus room for a member that pushes the buffer past the chunk before the
  // next flush check.
  explicit Sink(FILE* f) : file_(f) { buf_.reserve(kChunk + 4096); }
  explicit Sink(std::string& s) : str_(&s) {}
  // In string mode the encoder appends straight into the caller's string, which is why maybeFlush
  // and flush do nothing there.
  std::string& buf() { return str_ ? *str_ : buf_; }
  void maybeFlush() {
    // Writes only once a full chunk has built up, so the file gets few large writes.
    if (!str_ && buf_.size() >= kChunk) flush();
  }
  bool flush() {
    if (str_ || buf_.empty()) return ok_;
    // A short write marks the sink failed for good; later flushes still return false.
    if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) ok_ = false;
    buf_.clear();
    return ok_;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  FILE* file_ = nullptr;
  std::string* str_ = nullptr;
  std::string buf_;
  bool ok_ = true;
};

void encodeScalar(JsonValue v, std::string& out) {
  switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += v.asBool() ? "true" : "false"; break;
    case JsonValue::Type::Number: out += formatJSONNumber(v.asNumber()); break;
    case JsonValue::Type::String: appendJSONString(out, v.asString()); break;
    case JsonValue::Type::Array: out += "[]"; break;
    case JsonValue::Type::Object: out += "{}"; break;
  }
}

// Iterative, so that a document nested as deeply as the reader allows cannot
// exhaust the stack.
void encodeDecoded(JsonValue root, int indent, Sink& sink) {
  struct Open {
    bool isArray;
    // Objects snapshot their members as views into the document; arrays walk with iterators.
    std::vector<std::pair<std::string_view, JsonValue>> members;  // objects
    JsonValue::Iterator next, end;                               // arrays
    // index counts written members for both kinds; it decides the commas, and ends objects.
    size_t index = 0;
  };
  std::vector<Open> stack;
  // Stays valid across flushes: flush clears buf_ but never replaces it.
  std::string& out = sink.buf();
  auto begin = [&](JsonValue v) {
    if ((v.isArray() || v.isObject()) && !v.empty()) {
      Open o{v.isArray(), {}, v.begin(), v.end(), 0};
      if (!o.isArray) o.members = v.members();
      out += o.isArray ? '[' : '{';
      stack.push_back(std::move(o));
    } else {
      encodeScalar(v, out);
    }
  };
  begin(root);
  while (!stack.empty()) {
    Open& top = stack.back();
    // Arrays end when their iterator reaches end, objects when every snapshotted member is
    // written.
    bool done = top.isArray ? top.next == top.end : top.index == top.members.size();
    if (done) {
      bool isArray = top.isArray;
      stack.pop_back();
      if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
      out += isArray ? ']' : '}';
      // Flushing after each close and each member keeps the file buffer near one chunk.
      sink.maybeFlush();
      continue;
    }
    if (top.index > 0) out += ',';
    if (indent >= 0) newline(out, indent, static_cast<int>(stack.size()));
    JsonValue child;
    if (top.isArray) {
      child = *top.next;
      ++top.next;
    } else {
      appendJSONString(out, top.members[top.index].first);
      out += indent >= 0 ? ": " : ":";
      child = top.members[top.index].second;
    }
    top.index++;
    // `top` is not used after this call, since push_back may reallocate the stack.
    begin(child);  // may grow the stack and move `top`
    sink.maybeFlush();
  }
}

std::string typeError(JsonValue v, std::string_view name, const char* fieldType) {
  // For example: json: cannot decode string into field "port" of type integer.
  return strf("json: cannot decode %s into field \"%.*s\" of type %s", v.typeName(),
              static_cast<int>(name.size()), name.data(), fieldType);
}

}  // namespace

// ---- documents and values -----------------------------------------------------

struct JsonDoc::Impl {
  Json root;
};

JsonDoc::JsonDoc() = default;
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;

JsonValue JsonDoc::root() const {
  // A document that holds nothing, whether new or moved from, answers with a static null value.
  static const Json null;
  return JsonValue(impl_ ? &impl_->root : &null);
}

bool parseJSON(std::string_view text, JsonDoc& doc, std::string& err) {
  // Parses into a fresh Impl and swaps it in only on success, so a failed parse leaves `doc` as it
  // was.
  auto impl = std::make_unique<JsonDoc::Impl>();
  if (!parseDocument(text, impl->root, err)) return false;
  doc.impl_ = std::move(impl);
  return true;
}

std::optional<std::string> decodeObject(std::string_view body, JsonDoc& doc) {
  std::string err;
  if (!parseJSON(body, doc, err)) return err;
  JsonValue v = doc.root();
  // The text "null" is accepted as an empty object; arrays, strings, numbers and booleans are
  // refused.
  if (!v.isNull() && !v.isObject()) return strf("json: cannot decode %s into an object", v.typeName());
  return std::nullopt;
}

JsonValue::Type JsonValue::type() const {
  if (!node_) return Type::Null;
  switch (node_->type()) {
    case Json::value_t::boolean: return Type::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Type::Number;
    case Json::value_t::string: return Type::String;
    case Json::value_t::array: return Type::Array;
    case Json::value_t::object: return Type::Object;
    // Binary and discarded values cannot come from parseDocument; they read as null.
    default: return Type::Null;
  }
}

bool JsonValue::isInteger() const {
  if (!node_) return false;
  // An unsigned value counts as an integer only while it fits in int64_t. For example
  // 18446744073709551615 does not.
  if (node_->is_number_unsigned()) return node_->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
  // Floats are never integers, even whole ones such as 3.0.
  return node_->is_number_integer();
}

// Each accessor gives a zero value (false, 0, an empty view) when the node is missing or of
// another type.
bool JsonValue::asBool() const { return node_ && node_->is_boolean() && node_->get<bool>(); }
double JsonValue::asNumber() const { return node_ && node_->is_number() ? node_->get<double>() : 0; }
int64_t JsonValue::asInt() const {
  if (!isInteger()) return 0;
  return node_->is_number_unsigned() ? static_cast<int64_t>(node_->get<uint64_t>()) : node_->get<int64_t>();
}
std::string_view JsonValue::asString() const {
  if (!node_ || !node_->is_string()) return {};
  return node_->get_ref<const std::string&>();
}

size_t JsonValue::size() const {
  if (!node_ || !(node_->is_array() || node_->is_object())) return 0;
  return node_->size();
}

namespace {
const Json& emptyArray() {
  static const Json empty = Json::array();
  return empty;
}
}  // namespace

JsonValue::Iterator JsonValue::begin() const {
  // Non-arrays, objects included, iterate over a static empty array, so a range-for over them runs
  // zero times.
  return Iterator(isArray() ? node_->cbegin() : emptyArray().cbegin());
}

JsonValue::Iterator JsonValue::end() const { return Iterator(isArray() ? node_->cend() : emptyArray().cend()); }

JsonValue JsonValue::at(size_t i) const {
  // Out of range or not an array gives a null value rather than an error.
  if (!isArray() || i >= node_->size()) return JsonValue();
  return JsonValue(&(*node_)[i]);
}

std::vector<std::pair<std::string_view, JsonValue>> JsonValue::members() const {
  std::vector<std::pair<std::string_view, JsonValue>> out;
  if (!isObject()) return out;
  // The keys are views into the document and stay valid only as long as it does.
  for (const auto& [key, value] : node_->get_ref<const Json::object_t&>()) out.emplace_back(key, JsonValue(&value));
  return out;
}

JsonValue JsonValue::get(std::string_view name) const {
  if (!isObject()) return JsonValue();
  const auto& members = node_->get_ref<const Json::object_t&>();
  auto it = members.find(name);
  return it == members.end() ? JsonValue() : JsonValue(&it->second);
}

JsonValue JsonValue::field(std::string_view name) const {
  // An exact match wins; otherwise the first member, in the object's key order, that equalFold
  // matches with `name`.
  if (JsonValue exact = get(name)) return exact;
  if (!isObject()) return JsonValue();
  for (const auto& [key, value] : node_->get_ref<const Json::object_t&>())
    if (equalFold(key, name)) return JsonValue(&value);
  return JsonValue();
}

// Rebuilds the value recursively, one call per level; numbers come back as doubles.
Json JsonValue::toJson() const {
  switch (type()) {
    case Type::Null: return Json();
    case Type::Bool: return Json(asBool());
    case Type::Number: return Json(asNumber());
    case Type::String: return Json(std::string(asString()));
    case Type::Array: {
      Json a = Json::array();
      for (JsonValue e : *this) a.push_back(e.toJson());
      return a;
    }
    case Type::Object: {
      Json o = Json::object();
      for (const auto& [key, value] : members()) o[std::string(key)] = value.toJson();
      return o;
    }
  }
  return Json();
}

const char* JsonValue::typeName() const {
  switch (type()) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

// ---- encoding -------------------------------------------------------------------

bool encodeJSON(const Json& value, int indent, std::string& out, std::string& err) {
  std::string text;
  // Encodes into a local string so that `out` is replaced only when encoding succeeds.
  if (!encodeTree(value, indent, text, err)) return false;
  out = std::move(text);
  return true;
}

bool encodeJSON(const OrderedJson& value, int indent, std::string& out, std::string& err) {
  std::string text;
  if (!encodeTree(value, indent, text, err)) return false;
  out = std::move(text);
  return true;
}

// Decoded values hold no NaN, infinities or binary values to refuse, so this overload always
// succeeds and leaves err alone.
bool encodeJSON(JsonValue value, int indent, std::string& out, std::string&) {
  std::string text;
  Sink sink(text);
  encodeDecoded(value, indent, sink);
  out = std::move(text);
  return true;
}

bool writeJSON(JsonValue value, int indent, FILE* out) {
  Sink sink(out);
  encodeDecoded(value, indent, sink);
  // The final flush writes what is left; false means some write was short.
  return sink.flush();
}

std::string formatJSONNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";

  // The shortest round-trip digits, as d.ddde±XX.
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back as the same double,
  // such as "1.2345e+02".
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);

  double a = std::fabs(x);
  // Outside [1e-6, 1e21) the scientific form is kept; zero always takes the fixed path and prints
  // "0" (or "-0").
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
  // For example 123.45 has the digits "12345" and exp10 = 2, so point = 3 and the result is
  // "123.45".
  int exp10 = std::stoi(sci.substr(e + 1));
  bool negative = sci[0] == '-';
  std::string digits;
  for (size_t k = negative ? 1 : 0; k < e; k++)
    if (sci[k] != '.') digits += sci[k];

  std::string out = negative ? "-" : "";
  int point = exp10 + 1;  // digits before the decimal point
  int nd = static_cast<int>(digits.size());
  // For example 1e-6: exp10 = -6, point = -5, so "0." then five zeros then "1" gives "0.000001".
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

// ---- generic getters ------------------------------------------------------------

JsonValue getMember(JsonValue obj, std::string_view name) { return obj.get(name); }

// A missing member or one of another type gives an empty string, zero or false, as the JsonValue
// accessors do.
std::string getString(JsonValue obj, std::string_view name) { return std::string(obj.get(name).asString()); }

double getNumber(JsonValue obj, std::string_view name) { return obj.get(name).asNumber(); }

bool getBool(JsonValue obj, std::string_view name) { return obj.get(name).asBool(); }

JsonValue getArray(JsonValue obj, std::string_view name) {
  JsonValue v = obj.get(name);
  // Anything but an array, missing members included, reads as null.
  return v.isArray() ? v : JsonValue();
}

JsonValue getObject(JsonValue obj, std::string_view name) {
  JsonValue v = obj.get(name);
  return v.isObject() ? v : JsonValue();
}

// ---- record fields --------------------------------------------------------------

bool decodeStringField(JsonValue obj, std::string_view name, std::string& out, std::string& err) {
  // Fields are found by name without regard to case, through field; an absent or null member
  // leaves `out` as it was and succeeds.
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isString()) {
    err = typeError(v, name, "string");
    return false;
  }
  out = std::string(v.asString());
  return true;
}

bool decodeBoolField(JsonValue obj, std::string_view name, bool& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isBool()) {
    err = typeError(v, name, "bool");
    return false;
  }
  out = v.asBool();
  return true;
}

bool decodeIntField(JsonValue obj, std::string_view name, int64_t& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (v.isInteger()) {
    out = v.asInt();
    return true;
  }
  // Numbers that are not integers get their own message, showing the number as formatJSONNumber
  // writes it.
  if (v.isNumber()) {
    // A fraction, an exponent, or an integer beyond the 64-bit range.
    err = strf("json: cannot decode number %s into field \"%.*s\" of type integer",
               formatJSONNumber(v.asNumber()).c_str(), static_cast<int>(name.size()), name.data());
    return false;
  }
  err = typeError(v, name, "integer");
  return false;
}

bool decodeNumberField(JsonValue obj, std::string_view name, double& out, std::string& err) {
  JsonValue v = obj.field(name);
  if (v.isNull()) return true;
  if (!v.isNumber()) {
    err = typeError(v, name, "number");
    return false;
  }
  out = v.asNumber();
  return true;
}

}  // namespace pelkin
