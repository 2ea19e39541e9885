// The reader: one document parsed with simdjson, under our rules (json.h),
// and the views commands look at it through.
#include "core/json.h"

#include "core/libs.h"
#include "core/memory.h"
#include "core/platform.h"
#include "core/text.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace pelkin {

static_assert(kJSONPadding >= simdjson::SIMDJSON_PADDING, "the reader needs this much room after the text");

namespace {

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parser underneath is strict where we read leniently, as the platform's
// servers write JSON: bytes inside strings that are not valid UTF-8, and \u
// escapes of unpaired surrogates, become U+FFFD (one per bad byte, one per
// lone escape); an integer literal too long for 64 bits reads as the double
// it is closest to; and -0 keeps its sign. This rewrites the text so the
// parser reads it that way: bad string bytes become U+FFFD, such integers get
// a ".0", and a bare -0 becomes -0.0. Everything else is left for the parser
// to judge. Returns false when the text needs no change.
bool normalizeText(std::string_view in, std::string& out, std::vector<size_t>& negativeZeroTokens) {
  size_t numberTokens = 0;  // number tokens seen outside strings so far
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  static constexpr std::string_view kEscapedReplacement = "\\ufffd";
  size_t copied = 0;  // in[0, copied) is already in `out`
  bool changed = false;
  auto replace = [&](size_t from, size_t len, std::string_view with) {
    if (!changed) {
      out.clear();
      out.reserve(in.size() + 64 + kJSONPadding);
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
      if (c == '"') {
        inString = true;
        i++;
      } else if (c == '-' || isDigit(static_cast<char>(c))) {
        // A number token: its integer part, fraction and exponent.
        size_t start = i, j = i + (c == '-' ? 1 : 0);
        size_t digits0 = j;
        while (j < in.size() && isDigit(in[j])) j++;
        size_t intDigits = j - digits0;
        bool integer = true;
        while (j < in.size() && (isDigit(in[j]) || in[j] == '.' || in[j] == 'e' || in[j] == 'E' ||
                                 ((in[j] == '+' || in[j] == '-') && (in[j - 1] == 'e' || in[j - 1] == 'E')))) {
          integer = false;
          j++;
        }
        std::string_view token = in.substr(start, j - start);
        if (integer && token == "-0") {
          negativeZeroTokens.push_back(numberTokens);
          replace(start, token.size(), "-0.0");
        } else if (integer && intDigits >= 19) {
          bool fits;
          if (c == '-') {
            int64_t v;
            fits = std::from_chars(token.data(), token.data() + token.size(), v).ec == std::errc();
          } else {
            uint64_t v;
            fits = std::from_chars(token.data(), token.data() + token.size(), v).ec == std::errc();
          }
          if (!fits) replace(start, token.size(), std::string(token) + ".0");
        }
        numberTokens++;
        i = j > i ? j : i + 1;
      } else {
        i++;
      }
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

// Whether the text may hold a bare -0, which the parser would read as a
// plain 0: a '-' where a value can start, then '0' and no more of a number.
// Cheap, and false positives only cost the slower careful pass.
bool mayHoldNegativeZero(const char* data, size_t size) {
  const char* p = data;
  const char* end = data + size;
  while ((p = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)))) != nullptr) {
    if (p + 1 < end && p[1] == '0') {
      char next = p + 2 < end ? p[2] : ' ';
      char before = p > data ? p[-1] : ' ';
      bool valueStart = before == '[' || before == ',' || before == ':' || before == ' ' || before == '\n' ||
                        before == '\r' || before == '\t';
      if (valueStart && !isDigit(next) && next != '.' && next != 'e' && next != 'E') return true;
    }
    p++;
  }
  return false;
}

// A reason a person can read; never the input itself.
std::string parseErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::DEPTH_ERROR:
      return "nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels";
    case simdjson::EMPTY:
      return "unexpected end of JSON input";
    case simdjson::UNCLOSED_STRING:
      return "unexpected end of JSON input: unterminated string";
    case simdjson::STRING_ERROR:
      return "invalid escape in string";
    case simdjson::UNESCAPED_CHARS:
      return "invalid control character in string";
    case simdjson::NUMBER_ERROR:
      return "invalid number or number out of range";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8 outside strings";
    case simdjson::TAPE_ERROR:
      return "invalid JSON: unexpected character, missing or extra comma, brace or bracket, or data after the value";
    case simdjson::CAPACITY:
      return "document too large";
    default:
      return "invalid JSON (parser error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

}  // namespace

// ---- reading ------------------------------------------------------------------

struct JsonDoc::Impl {
  simdjson::dom::parser parser;
  // The parser's index of the text, four bytes for each byte it can hold:
  // charged by hand while it lives when the library allocates it where our
  // allocation functions cannot see it (libraryAllocationsCounted).
  std::optional<MemoryCharge> indexCharge;
  std::string text;  // our own padded copy, when the input had to change
  // Where the text said -0: the parser holds it as the double -0.0, but it
  // was written as an integer (a record's integer field takes it as 0).
  std::vector<size_t> integerNegativeZeros;  // tape indices, ascending
};

namespace {

// Answers of many megabytes are read into buffers that are touched once, in
// bulk: ask the system to back them with large pages.
void adviseLarge(simdjson::dom::parser& parser, size_t capacity) {
  constexpr size_t kLarge = 4u << 20;
  if (capacity < kLarge) return;
  platform::adviseBulkMemory(parser.doc.tape.get(), capacity * sizeof(uint64_t));
  platform::adviseBulkMemory(parser.doc.string_buf.get(), capacity);
  if (parser.implementation) {
    platform::adviseBulkMemory(parser.implementation->structural_indexes.get(), capacity * sizeof(uint32_t));
  }
}

// Whether the library's own allocations (the parser's index) reach our
// allocation functions and so are counted already: linked in, they do;
// loaded on demand, the library may allocate with a runtime of its own.
// Found out once, from a throwaway parser, whatever the way of linking.
bool libraryAllocationsCounted() {
  static const bool counted = [] {
    constexpr size_t kCapacity = size_t{64} << 10;
    const long long before = memory::counted;
    simdjson::dom::parser probe;
    memory::refusedByCeiling = false;
    if (probe.allocate(kCapacity, 1) != simdjson::SUCCESS) memory::throwRefusal();  // asked again next time
    return memory::counted - before >= static_cast<long long>(kCapacity * sizeof(uint32_t));
  }();
  return counted;
}

simdjson::error_code parseInto(JsonDoc::Impl& impl, const char* data, size_t size, bool padded) {
  size_t capacity = std::max<size_t>(size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
  const bool indexCounted = libraryAllocationsCounted();
  // A refusal from here on comes back as MEMALLOC; this tells whose it was.
  memory::refusedByCeiling = false;
  if (capacity > impl.parser.capacity() || impl.parser.max_depth() != static_cast<size_t>(kMaxJSONDepth)) {
    impl.indexCharge.reset();
    if (!indexCounted) impl.indexCharge.emplace(capacity * sizeof(uint32_t));
    if (auto e = impl.parser.allocate(capacity, kMaxJSONDepth)) return e;
    if (auto e = impl.parser.doc.allocate(capacity)) return e;
    adviseLarge(impl.parser, capacity);
  }
  return impl.parser.parse(reinterpret_cast<const uint8_t*>(data), size, !padded).error();
}

}  // namespace

namespace {

// Finds the tape entries of the number tokens that were written -0: numbers
// sit on the tape in the order they stand in the text.
void noteNegativeZeros(JsonDoc::Impl& impl, const std::vector<size_t>& tokens) {
  const simdjson::dom::document& d = impl.parser.doc;
  size_t end = simdjson::internal::tape_ref(&d, 0).matching_brace_index();  // the root word's payload
  size_t ordinal = 0, next = 0;
  for (size_t i = 1; i < end && next < tokens.size(); i++) {
    simdjson::internal::tape_ref r(&d, i);
    auto type = r.tape_ref_type();
    if (type == simdjson::internal::tape_type::INT64 || type == simdjson::internal::tape_type::UINT64 ||
        type == simdjson::internal::tape_type::DOUBLE) {
      if (ordinal++ == tokens[next]) {
        impl.integerNegativeZeros.push_back(i);
        next++;
      }
      i++;  // the value's own word
    }
  }
}

// Whether the parser refused an integer for being too long for 64 bits:
// releases from 4.0 on say so with an error of its own (BIGINT_ERROR),
// earlier ones with NUMBER_ERROR.
template <class Code>
constexpr bool isBigIntegerError(Code code) {
  if constexpr (requires { Code::BIGINT_ERROR; }) {
    return code == Code::BIGINT_ERROR;
  } else {
    return false;
  }
}

}  // namespace

bool parseText(const char* data, size_t size, bool padded, JsonDoc& doc, std::string& err) {
  std::string_view text(data, size);
  if (!simdjsonReady(err)) return false;
  // The parser would skip a byte-order mark without a word.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    err = "invalid JSON: the text begins with a byte-order mark";
    return false;
  }
  auto impl = std::make_unique<JsonDoc::Impl>();
  simdjson::error_code code = simdjson::SUCCESS;
  bool normalized = false;
  std::vector<size_t> negativeZeroTokens;
  if (mayHoldNegativeZero(data, size) && normalizeText(text, impl->text, negativeZeroTokens)) {
    normalized = true;
  } else {
    code = parseInto(*impl, data, size, padded);
    // What the parser refuses but we read leniently: take the careful pass.
    if (code == simdjson::UTF8_ERROR || code == simdjson::STRING_ERROR || code == simdjson::NUMBER_ERROR ||
        isBigIntegerError(code)) {
      normalized = normalizeText(text, impl->text, negativeZeroTokens);
    }
  }
  if (normalized) {
    size_t n = impl->text.size();
    impl->text.reserve(n + kJSONPadding);
    code = parseInto(*impl, impl->text.data(), n, true);
  }
  // Memory that could not be had says nothing about the text: the run ends
  // (main reports it, the ceiling's line when it was the ceiling that
  // refused), never reading the answer as something that is not JSON.
  if (code == simdjson::MEMALLOC) memory::throwRefusal();
  if (code != simdjson::SUCCESS) {
    err = parseErrorText(code);
    return false;
  }
  if (!negativeZeroTokens.empty()) noteNegativeZeros(*impl, negativeZeroTokens);
  // The document lives on the tape; the parser's working buffers can go now,
  // so that what the command builds next reuses their memory.
  impl->parser.implementation.reset();
  impl->indexCharge.reset();
  std::string().swap(impl->text);
  doc.impl_ = std::move(impl);
  return true;
}

bool parseJSON(std::string_view text, JsonDoc& doc, std::string& err) {
  return parseText(text.data(), text.size(), false, doc, err);
}

bool parseJSON(const std::string& text, JsonDoc& doc, std::string& err) {
  return parseText(text.data(), text.size(), text.capacity() - text.size() >= kJSONPadding, doc, err);
}

JsonDoc::JsonDoc() = default;
JsonDoc::~JsonDoc() = default;
JsonDoc::JsonDoc(JsonDoc&&) noexcept = default;
JsonDoc& JsonDoc::operator=(JsonDoc&&) noexcept = default;

namespace {
// The value of a document that holds nothing: a one-word tape with null.
// Written by hand, so that it needs no parser: the root word, null, and the
// root word again.
const JsonDoc::Impl& nullDocument() {
  static const JsonDoc::Impl* doc = [] {
    static JsonDoc::Impl impl;
    if (impl.parser.doc.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY) != simdjson::SUCCESS) std::abort();
    uint64_t* tape = impl.parser.doc.tape.get();
    tape[0] = (uint64_t{'r'} << 56) | 2;
    tape[1] = uint64_t{'n'} << 56;
    tape[2] = uint64_t{'r'} << 56;
    return &impl;
  }();
  return *doc;
}
}  // namespace

JsonValue JsonDoc::root() const {
  // The tape's first word marks the root; the value follows it.
  return JsonValue(impl_ ? impl_.get() : &nullDocument(), 1);
}

// ---- looking at values -----------------------------------------------------------

struct JsonAccess {
  static simdjson::internal::tape_ref ref(const JsonValue& v) {
    return simdjson::internal::tape_ref(&impl(v).parser.doc, v.index_);
  }
  static const JsonDoc::Impl& impl(const JsonValue& v) { return *static_cast<const JsonDoc::Impl*>(v.doc_); }
  // The tape's word for the value: its type in the top byte.
  static uint64_t word(const JsonValue& v) { return impl(v).parser.doc.tape[v.index_]; }
  static JsonValue make(const void* doc, size_t index) { return JsonValue(doc, index); }
  static const void* doc(const JsonValue& v) { return v.doc_; }
  static size_t index(const JsonValue& v) { return v.index_; }
};

namespace {

using simdjson::internal::tape_type;

constexpr uint64_t kPayload = (uint64_t{1} << 56) - 1;

// Each member of an object, in document order, with its key. This walks the
// tape's words directly: a key is a string word whose payload is the offset
// of its length and bytes in the string buffer; a value takes one word, two
// for a number, or up to its matching close for a container.
template <class Fn>
void forEachMember(const JsonValue& obj, Fn fn) {
  const simdjson::dom::document& d = JsonAccess::impl(obj).parser.doc;
  const uint64_t* tape = d.tape.get();
  const uint8_t* strings = d.string_buf.get();
  const void* doc = JsonAccess::doc(obj);
  const size_t start = JsonAccess::index(obj);
  const size_t end = static_cast<uint32_t>(tape[start]) - 1;  // the closing brace
  size_t i = start + 1;
  while (i < end) {
    const uint8_t* key = strings + (tape[i] & kPayload);
    uint32_t len;
    std::memcpy(&len, key, sizeof len);
    fn(std::string_view(reinterpret_cast<const char*>(key + sizeof len), len), JsonAccess::make(doc, i + 1));
    const uint64_t value = tape[i + 1];
    switch (static_cast<char>(value >> 56)) {
      case '{':
      case '[': i = static_cast<uint32_t>(value); break;
      case 'l':
      case 'u':
      case 'd': i += 3; break;
      default: i += 2;
    }
  }
}

}  // namespace

JsonValue::Type JsonValue::type() const {
  if (!doc_) return Type::Null;
  switch (static_cast<tape_type>(JsonAccess::word(*this) >> 56)) {
    case tape_type::TRUE_VALUE:
    case tape_type::FALSE_VALUE: return Type::Bool;
    case tape_type::INT64:
    case tape_type::UINT64:
    case tape_type::DOUBLE: return Type::Number;
    case tape_type::STRING: return Type::String;
    case tape_type::START_ARRAY: return Type::Array;
    case tape_type::START_OBJECT: return Type::Object;
    default: return Type::Null;
  }
}

bool JsonValue::isInteger() const {
  // The parser keeps integer literals apart from the others; positive ones
  // beyond int64 are the unsigned kind.
  if (!doc_) return false;
  auto r = JsonAccess::ref(*this);
  if (r.is_int64()) return true;
  const auto& zeros = JsonAccess::impl(*this).integerNegativeZeros;
  return !zeros.empty() && r.is_double() && std::binary_search(zeros.begin(), zeros.end(), index_);
}

bool JsonValue::asBool() const { return doc_ && JsonAccess::ref(*this).is_true(); }

double JsonValue::asNumber() const {
  if (!doc_) return 0;
  auto r = JsonAccess::ref(*this);
  switch (r.tape_ref_type()) {
    case tape_type::INT64: return static_cast<double>(r.next_tape_value<int64_t>());
    case tape_type::UINT64: return static_cast<double>(r.next_tape_value<uint64_t>());
    case tape_type::DOUBLE: return r.next_tape_value<double>();
    default: return 0;
  }
}

int64_t JsonValue::asInt() const {
  if (!isInteger()) return 0;
  auto r = JsonAccess::ref(*this);
  return r.is_int64() ? r.next_tape_value<int64_t>() : 0;  // else a -0
}

std::string_view JsonValue::asString() const {
  if (!isString()) return {};
  return JsonAccess::ref(*this).get_string_view();
}

size_t JsonValue::size() const {
  if (isArray()) {
    auto r = JsonAccess::ref(*this);
    size_t n = r.scope_count();
    if (n < 0xFFFFFF) return n;  // the tape's count saturates there
    n = 0;
    for (auto it = begin(); it != end(); ++it) n++;
    return n;
  }
  if (isObject()) {
    std::vector<std::string_view> keys;
    forEachMember(*this, [&](std::string_view k, JsonValue) { keys.push_back(k); });
    std::sort(keys.begin(), keys.end());
    return static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  }
  return 0;
}

bool JsonValue::empty() const {
  if (!isArray() && !isObject()) return true;
  // An empty container's close follows its open on the tape.
  return static_cast<uint32_t>(JsonAccess::word(*this)) == index_ + 2;
}

JsonValue::Iterator& JsonValue::Iterator::operator++() {
  index_ = simdjson::internal::tape_ref(&static_cast<const JsonDoc::Impl*>(doc_)->parser.doc, index_).after_element();
  return *this;
}

JsonValue::Iterator JsonValue::begin() const {
  if (!isArray()) return Iterator(doc_, 0);
  return Iterator(doc_, index_ + 1);
}

JsonValue::Iterator JsonValue::end() const {
  if (!isArray()) return Iterator(doc_, 0);
  return Iterator(doc_, JsonAccess::ref(*this).matching_brace_index() - 1);
}

JsonValue JsonValue::at(size_t i) const {
  size_t k = 0;
  for (auto it = begin(); it != end(); ++it, ++k)
    if (k == i) return *it;
  return JsonValue();
}

std::vector<std::pair<std::string_view, JsonValue>> JsonValue::members() const {
  std::vector<std::pair<std::string_view, JsonValue>> out;
  members(out);
  return out;
}

void JsonValue::members(std::vector<std::pair<std::string_view, JsonValue>>& out) const {
  out.clear();
  if (!isObject()) return;
  forEachMember(*this, [&](std::string_view k, JsonValue v) { out.emplace_back(k, v); });
  // Sorted by name; of members with one name the last in the document wins.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Most names differ in their first byte.
    if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0])
      return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
    return a.first < b.first;
  });
  size_t w = 0;
  for (size_t r = 0; r < out.size(); r++) {
    if (r + 1 < out.size() && out[r + 1].first == out[r].first) continue;
    out[w++] = out[r];
  }
  out.resize(w);
}

JsonValue JsonValue::get(std::string_view name) const {
  JsonValue found;
  if (!isObject()) return found;
  // Every member is looked at: of members with one name the last wins.
  forEachMember(*this, [&](std::string_view k, JsonValue v) {
    if (k.size() == name.size() && (k.empty() || (k[0] == name[0] && k == name))) found = v;
  });
  return found;
}

JsonValue JsonValue::field(std::string_view name) const {
  if (JsonValue exact = get(name)) return exact;
  if (!isObject()) return JsonValue();
  // Otherwise the member whose name comes first in sorted order.
  JsonValue found;
  std::string_view foundKey;
  forEachMember(*this, [&](std::string_view k, JsonValue v) {
    if (equalFold(k, name) && (!found || k <= foundKey)) {
      found = v;
      foundKey = k;
    }
  });
  return found;
}

Json JsonValue::toJson() const {
  // With a stack of our own: values may be nested as deeply as the reader
  // allows.
  Json root;
  std::vector<std::pair<JsonValue, Json*>> todo{{*this, &root}};
  while (!todo.empty()) {
    auto [v, out] = todo.back();
    todo.pop_back();
    switch (v.type()) {
      case Type::Null: *out = nullptr; break;
      case Type::Bool: *out = v.asBool(); break;
      case Type::Number: *out = v.asNumber(); break;
      case Type::String: *out = std::string(v.asString()); break;
      case Type::Array: {
        *out = Json::array();
        auto& arr = out->get_ref<Json::array_t&>();
        arr.resize(v.size());
        size_t k = 0;
        for (JsonValue e : v) todo.emplace_back(e, &arr[k++]);
        break;
      }
      case Type::Object: {
        *out = Json::object();
        auto& obj = out->get_ref<Json::object_t&>();
        for (const auto& [key, value] : v.members()) todo.emplace_back(value, &obj[std::string(key)]);
        break;
      }
    }
  }
  return root;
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

}  // namespace pelkin
