// The elastic-tab table writer used by every listing command.
//
// Lines are tab-separated cells ending in '\n'. Consecutive lines that have
// a tab-terminated cell in the same column form a block for that column;
// in its block a column is as wide as its widest cell (in code points) plus
// two blanks. The last cell of a line takes no part and is written unpadded;
// a line without a tab ends every block above it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelkin {

class TableWriter {
 public:
  explicit TableWriter(FILE* out = stdout) : out_(out) {}
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Appends raw text: any number of cells and lines.
  void write(std::string_view text) { buf_.append(text); }
  // printf-style append.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Lays out everything written so far, writes it, and empties the buffer.
  void flush();

 private:
  FILE* out_;
  std::string buf_;
};

// The pure layout step, for tests: the aligned text for tab-separated input.
std::string layoutTable(std::string_view text);

}  // namespace pelkin
