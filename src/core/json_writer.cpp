// The writer: our own encoding of values we build (request bodies, records
// we print, the configuration file) and of decoded documents (--json).
#include "core/json.h"

#include "core/cli.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace pelkin {

OrderedJson toOrdered(Json&& value) {
  OrderedJson root;
  std::vector<std::pair<Json*, OrderedJson*>> todo{{&value, &root}};
  while (!todo.empty()) {
    auto [in, out] = todo.back();
    todo.pop_back();
    if (in->is_array()) {
      auto& from = in->get_ref<Json::array_t&>();
      *out = OrderedJson::array();
      auto& to = out->get_ref<OrderedJson::array_t&>();
      to.resize(from.size());  // no element moves once the children are queued
      for (size_t i = 0; i < from.size(); ++i) todo.emplace_back(&from[i], &to[i]);
    } else if (in->is_object()) {
      auto& from = in->get_ref<Json::object_t&>();
      *out = OrderedJson::object();
      // The names are unique already: appended as they come, without the
      // look-up for a duplicate that an insertion makes.
      auto& to = static_cast<OrderedJson::object_t::Container&>(out->get_ref<OrderedJson::object_t&>());
      to.reserve(from.size());
      for (auto& [name, member] : from) to.emplace_back(name, nullptr);
      size_t i = 0;
      for (auto& [name, member] : from) todo.emplace_back(&member, &to[i++].second);
    } else {
      *out = OrderedJson(std::move(*in));
    }
  }
  return root;
}

// ---- writing our own values ---------------------------------------------------

namespace {

void appendHex4(std::string& out, unsigned v) {
  static const char* digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

// Bytes that go out as they are: printable ASCII but for the quote, the
// backslash and the three characters escaped for HTML.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; c++) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
};
constexpr PlainBytes kPlainBytes;
inline bool plainByte(unsigned char c) { return kPlainBytes.plain[c]; }

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes in one piece.
    size_t run = i;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) run++;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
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
bool encodeTree(const J& root, int indent, std::string& out, std::string& err) {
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
}  // namespace

// ---- writing decoded values ---------------------------------------------------

namespace {

// Output that goes to a stream in chunks, or into a string.
class Sink {
 public:
  explicit Sink(FILE* f) : file_(f), out_(&buf_) { buf_.reserve(kChunk + 4096); }
  explicit Sink(std::string& s) : out_(&s) {}
  std::string& out() { return *out_; }
  void maybeFlush() {
    if (file_ && buf_.size() >= kChunk) flush();
  }
  bool flush() {
    if (!file_ || buf_.empty()) return ok_;
    if (!writeStream(file_, buf_)) ok_ = false;
    buf_.clear();
    return ok_;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  FILE* file_ = nullptr;
  std::string buf_;
  std::string* out_;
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

// Walks the document with a stack of its own, so that a document nested as
// deeply as the reader allows cannot exhaust the stack. Each open object
// holds its members sorted (the last of a name winning); the lists are kept
// per level and reused, so a long list of objects allocates nothing per
// object.
void encodeDecoded(JsonValue root, int indent, Sink& sink) {
  struct Open {
    bool isArray = false;
    JsonValue::Iterator next{JsonValue().begin()}, end{JsonValue().end()};
    std::vector<std::pair<std::string_view, JsonValue>> members;
    size_t index = 0;
  };
  std::vector<Open> stack;
  size_t depth = 0;  // stack[0, depth) are open
  std::string& out = sink.out();
  auto begin = [&](JsonValue v) {
    bool isArray = v.isArray();
    if (!(isArray || v.isObject()) || (isArray ? v.begin() == v.end() : v.empty())) {
      encodeScalar(v, out);
      return;
    }
    if (depth == stack.size()) stack.emplace_back();
    Open& o = stack[depth++];
    o.isArray = isArray;
    o.index = 0;
    if (isArray) {
      o.next = v.begin();
      o.end = v.end();
    } else {
      v.members(o.members);  // reuses the level's memory
    }
    out += isArray ? '[' : '{';
  };

  begin(root);
  while (depth > 0) {
    Open& top = stack[depth - 1];
    bool done = top.isArray ? top.next == top.end : top.index == top.members.size();
    if (done) {
      bool isArray = top.isArray;
      depth--;
      if (indent >= 0) newline(out, indent, static_cast<int>(depth));
      out += isArray ? ']' : '}';
      sink.maybeFlush();
      continue;
    }
    if (top.index > 0) out += ',';
    if (indent >= 0) newline(out, indent, static_cast<int>(depth));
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
    begin(child);  // may grow the stack and move `top`
    sink.maybeFlush();
  }
}

}  // namespace

bool encodeJSON(const Json& value, int indent, std::string& out, std::string& err) {
  std::string text;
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
  return sink.flush();
}

std::string formatJSONNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // Whole numbers that a double holds exactly, the usual case, directly.
  if (x == std::trunc(x) && std::fabs(x) < 1e15 && !(x == 0 && std::signbit(x))) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(x));
    return std::string(buf, res.ptr);
  }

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

}  // namespace pelkin
