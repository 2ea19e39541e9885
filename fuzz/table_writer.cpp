// The table writer on any cells: it lays out every line, never lets a
// control character through, and pads each cell of a column block to one
// width.
#include "core/table.h"
#include "check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The text form: tab-separated lines, laid out without escaping.
  // Every line of it comes out, however many cells it has.
  std::string laid = layoutTable(text);
  FUZZ_CHECK(std::count(laid.begin(), laid.end(), '\n') == std::count(text.begin(), text.end(), '\n'));

  // The row form: split the bytes into rows at 0x01 and cells at 0x02, so
  // cells may hold tabs, line feeds and any other byte.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (char c : text) {
    if (c == '\x01') rows.emplace_back(1);
    else if (c == '\x02') rows.back().emplace_back();
    else rows.back().back() += c;
  }
  FILE* f = std::tmpfile();
  if (f == nullptr) return 0;
  {
    TableWriter w(f);
    for (const auto& r : rows) w.row(r);
    w.flush();
  }
  std::string out;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  // One output line per row, and nothing but line feeds below a blank.
  size_t lines = 0;
  for (size_t i = 0; i < out.size();) {
    size_t len = 0;
    int32_t cp = decodeRune(out, i, len);
    if (cp == '\n') lines++;
    else FUZZ_CHECK(cp < 0 || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F)));
    i += len;
  }
  FUZZ_CHECK(lines == rows.size());
  return 0;
}
