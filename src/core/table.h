// The elastic-tab table writer used by every listing command.
//
// A table is a sequence of lines of cells. Every cell but the last of a line
// is padded: consecutive lines that have a padded cell in the same column
// form a block for that column, and in its block a column is as wide as its
// widest cell (in code points) plus two blanks. The last cell of a line is
// written unpadded; a line with a single cell ends every block above it.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

class TableWriter {
 public:
  explicit TableWriter(FILE* out = stdout) : out_(out) {}
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Adds one line. Cells are shown terminal-safe: control characters in
  // them (tabs and line feeds included) appear as escapes, so text from the
  // platform can neither break the layout nor reach the terminal live.
  void row(std::initializer_list<std::string_view> cells);
  void row(const std::vector<std::string>& cells);

  // Lays out every line added so far, writes it, and starts afresh.
  void flush();

  // Memory that the table may keep its cells in: a buffer the caller no
  // longer needs (a large answer already decoded), so that a long table
  // reuses it instead of touching fresh memory. Its contents are dropped.
  void reuse(std::string&& buffer);

  // Lines as tab-separated text, laid out without escaping: "a\tb\nc\td".
  // An unterminated final line keeps a trailing cell only when it holds
  // text. For tests and for checking the layout on its own.
  static std::string layout(std::string_view text);

 private:
  void addCell(std::string_view text);
  void endLine(bool terminated = true);
  template <class OnCell>
  void walk(OnCell onCell) const;
  void write(std::string& out, FILE* file);

  FILE* out_;
  // Every cell, back to back: its length in bytes and its width in code
  // points (four bytes each), then its display text.
  std::string cells_;
  std::vector<uint32_t> lineCells_;  // how many cells each line has
  uint32_t open_ = 0;                // cells of the line being added
  bool lastTerminated_ = true;
  bool escape_ = true;
};

// The aligned text for tab-separated input (TableWriter::layout).
inline std::string layoutTable(std::string_view text) { return TableWriter::layout(text); }

}  // namespace pelkin
