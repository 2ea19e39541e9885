#include "core/cli.h"

#include "core/opts.h"
#include "core/platform.h"
#include "core/text.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace pelkin {

namespace {

// The reason (an errno value) of the first write to standard output that
// failed; 0 while none did.
int outputError = 0;

// Standard output's bytes not yet written. They are held here, not in
// stdio's buffer: where the parent set the descriptor not to wait
// (O_NONBLOCK), a write can take part of the bytes and fail with EAGAIN,
// after which a stdio stream cannot say which bytes went out. This path
// knows, waits until the descriptor takes more, and goes on from there.
std::string held;
constexpr size_t kHoldBytes = 64 * 1024;

// Writes every byte to `fd`, waiting whenever the descriptor is full. False,
// with errno, on a real failure.
bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  return platform::writeAll(fd, data, done);
}

// A person at a terminal sees each line as it is written, as stdio would
// show it; elsewhere output goes in large pieces.
bool lineByLine() {
  static const bool terminal = ::isatty(1) == 1;
  return terminal;
}

// Once a write failed the output is cut anyway: nothing more goes after it.
void writeOut(std::string_view text) {
  if (outputError == 0 && !writeAll(1, text)) noteWriteFailure(stdout);
}

void writeHeld() {
  writeOut(held);
  held.clear();
}

void writeError(std::string_view text) {
  flushOut();
  (void)writeAll(2, text);  // nowhere left to say that standard error failed
}

}  // namespace

void noteWriteFailure(FILE* stream) {
  if (stream == stdout && outputError == 0) outputError = errno != 0 ? errno : EIO;
}

int finishOutput(int status) {
  flushOut();
  if (outputError != 0 && outputError != EPIPE) {
    writeError("Error writing output: " + platform::errnoText(outputError) + "\n");
  }
  return outputError != 0 && status == 0 ? 1 : status;
}

void stopIfOutputFailed() {
  if (outputError != 0) exitWith(1);
}

void outf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vstrf(format, args);
  va_end(args);
  outs(text);
}

void outs(std::string_view text) {
  if (outputError != 0) return;
  if (held.size() + text.size() < kHoldBytes) {
    held.append(text);
    if (lineByLine() && text.find('\n') != std::string_view::npos) writeHeld();
    return;
  }
  writeHeld();
  writeOut(text);
}

void errf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vstrf(format, args);
  va_end(args);
  writeError(text);
}

void errs(std::string_view text) { writeError(text); }

void flushOut() {
  if (!held.empty()) writeHeld();
}

bool writeStream(FILE* stream, std::string_view text) {
  if (stream == stdout) {
    outs(text);
    return outputError == 0;
  }
  if (stream == stderr) {
    writeError(text);
    return true;
  }
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool flushStream(FILE* stream) {
  if (stream == stdout) {
    flushOut();
    return outputError == 0;
  }
  return stream == stderr || std::fflush(stream) == 0;
}

void exitWith(int status) { throw Exit{status}; }

void failWith(std::string_view prefix, const std::string& reason) {
  errs(std::string(prefix) + safeText(reason) + "\n");
  exitWith(1);
}

int reportFailure(const std::string& reason) {
  errs("Error: " + safeText(reason) + "\n");
  return 1;
}

void fail(const std::string& message) { exitWith(reportFailure(message)); }

void flagError(const std::string& message) { fail(message); }

void usageExit(std::string_view text) {
  outs(text);
  exitWith(1);
}

namespace {

// One pass over the words, calling `take` for each value of "--name".
template <class Take>
Words scanValues(const Words& words, std::string_view name, Take take) {
  const std::string flag = "--" + std::string(name);
  const std::string joined = flag + "=";
  Words rest;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == flag) {
      if (i + 1 < words.size()) take(words[++i]);
    } else if (w.compare(0, joined.size(), joined) == 0) {
      take(w.substr(joined.size()));
    } else {
      rest.push_back(w);
    }
  }
  return rest;
}

}  // namespace

FlagValue flagValue(const Words& words, std::string_view name) {
  FlagValue r;
  r.rest = scanValues(words, name, [&](const std::string& v) { r.value = v; });
  r.value = trimSpace(r.value);
  return r;
}

FlagValues flagValuesMulti(const Words& words, std::string_view name) {
  FlagValues r;
  r.rest = scanValues(words, name, [&](const std::string& v) { r.values.push_back(trimSpace(v)); });
  return r;
}

FlagPresent flagPresent(const Words& words, std::string_view name) {
  const std::string flag = "--" + std::string(name);
  FlagPresent r;
  for (const auto& w : words) {
    if (w == flag) {
      r.present = true;
    } else {
      r.rest.push_back(w);
    }
  }
  return r;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number, whose range is one larger.
  int64_t acc = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (acc < (kMin + d) / 10) return std::nullopt;
    acc = acc * 10 - d;
  }
  if (negative) return acc;
  if (acc == kMin) return std::nullopt;
  return -acc;
}

namespace {

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool equalsIgnoreCaseASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads a run of digits (of the given class) starting at i, allowing single
// underscores between two digits; `prefixed` lets an underscore follow a
// "0x" prefix directly. Appends the digits to `clean`. Returns the digit
// count, or -1 for a misplaced underscore.
int readDigits(std::string_view s, size_t& i, bool hex, bool prefixed, std::string& clean) {
  int count = 0;
  bool lastDigit = prefixed;
  while (i < s.size()) {
    char c = s[i];
    if (hex ? isHex(c) : isDec(c)) {
      clean += c;
      ++count;
      lastDigit = true;
      ++i;
    } else if (c == '_') {
      if (!lastDigit || i + 1 >= s.size() || !(hex ? isHex(s[i + 1]) : isDec(s[i + 1]))) return -1;
      lastDigit = false;
      ++i;
    } else {
      break;
    }
  }
  return count;
}

}  // namespace

std::optional<double> parseFloat64(std::string_view s) {
  size_t i = 0;
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  std::string_view body = s.substr(i);
  if (equalsIgnoreCaseASCII(body, "inf") || equalsIgnoreCaseASCII(body, "infinity")) {
    return clean == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (clean.empty() && equalsIgnoreCaseASCII(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  bool hex = false;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    hex = true;
    clean += "0x";
    i += 2;
  }
  int intDigits = readDigits(s, i, hex, hex, clean);
  if (intDigits < 0) return std::nullopt;
  int fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    clean += '.';
    ++i;
    fracDigits = readDigits(s, i, hex, false, clean);
    if (fracDigits < 0) return std::nullopt;
  }
  if (intDigits + fracDigits == 0) return std::nullopt;
  const char expLetter = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] == expLetter || s[i] == expLetter - 32)) {
    clean += expLetter;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    if (readDigits(s, i, false, false, clean) <= 0) return std::nullopt;
  } else if (hex) {
    return std::nullopt;  // a hexadecimal number needs its exponent
  }
  if (i != s.size()) return std::nullopt;

  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

int64_t parseIntFlag(std::string_view label, std::string_view value) {
  auto v = parseInt64(value);
  if (!v) flagError(strf("invalid %.*s: %s is not an integer", int(label.size()), label.data(), quote(value).c_str()));
  return *v;
}

double parseFloatFlag(std::string_view label, std::string_view value) {
  auto v = parseFloat64(value);
  if (!v) flagError(strf("invalid %.*s: %s is not a number", int(label.size()), label.data(), quote(value).c_str()));
  return *v;
}

namespace {
template <class J>
void emit(const J& value) {
  std::string out, err;
  if (!encodeJSON(value, 2, out, err)) {
    errf("Error encoding JSON: %s\n", err.c_str());
    exitWith(1);
  }
  out += '\n';
  outs(out);
}
}  // namespace

void emitJSON(const Json& value) { emit(value); }
void emitJSON(const OrderedJson& value) { emit(value); }

void emitJSON(JsonValue value) {
  if (!writeJSON(value, 2, stdout)) noteWriteFailure(stdout);
  outs("\n");
}

void emitAnswerJSON(std::string_view body) {
  JsonDoc doc;
  std::string err;
  if (!parseJSON(body, doc, err)) {
    outs("null\n");
    return;
  }
  emitJSON(doc.root());
}

bool tableFollows(bool json, JsonValue list, std::string_view empty) {
  if (json) {
    emitJSON(list);
    return false;
  }
  if (!list.empty()) return true;  // null and [] alike
  outs(empty);
  return false;
}

void printRaw(std::string_view body) {
  outs(safeRaw(body));
  outs("\n");
}

}  // namespace pelkin
