#include "core/table.h"

#include "core/text.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace pelkin {

namespace {

constexpr size_t kPadding = 2;

struct Line {
  std::vector<std::string_view> cells;  // all but the last were tab-terminated
  bool terminated = true;               // ends in '\n'
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    Line line;
    line.terminated = end != std::string_view::npos;
    std::string_view body = text.substr(start, (line.terminated ? end : text.size()) - start);
    size_t cell = 0;
    for (;;) {
      size_t tab = body.find('\t', cell);
      if (tab == std::string_view::npos) break;
      line.cells.push_back(body.substr(cell, tab - cell));
      cell = tab + 1;
    }
    // An unfinished final line keeps its trailing text only when there is
    // some: "x\t" at the very end is a single cell, and "" no line at all.
    if (line.terminated || cell < body.size()) line.cells.push_back(body.substr(cell));
    if (!line.terminated) {
      if (!line.cells.empty()) lines.push_back(std::move(line));
      break;
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Lays out lines [line0, line1) column by column: a run of lines that have a
// tab-terminated cell in the current column is one block, whose width for
// that column is fixed before the columns to its right are laid out within
// the same run.
class Layout {
 public:
  explicit Layout(std::vector<Line> lines) : lines_(std::move(lines)) {}

  std::string run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  bool hasColumn(size_t line, size_t column) const { return column + 1 < lines_[line].cells.size(); }

  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; i++) {
      if (!hasColumn(i, column)) continue;
      writeLines(line0, i);
      line0 = i;
      size_t width = 0;
      for (; i < line1 && hasColumn(i, column); i++)
        width = std::max(width, displayWidth(lines_[i].cells[column]) + kPadding);
      widths_.push_back(width);
      format(line0, i);
      widths_.pop_back();
      line0 = i;
      // Line i has no cell in this column, so the loop may step past it.
    }
    writeLines(line0, line1);
  }

  void writeLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; i++) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.cells.size(); j++) {
        std::string_view cell = line.cells[j];
        out_.append(cell);
        if (j < widths_.size()) {
          size_t w = displayWidth(cell);
          if (w < widths_[j]) out_.append(widths_[j] - w, ' ');
        }
      }
      if (line.terminated) out_ += '\n';
    }
  }

  std::vector<Line> lines_;
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string layoutTable(std::string_view text) { return Layout(splitLines(text)).run(); }

void TableWriter::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  buf_ += vstrf(format, args);
  va_end(args);
}

void TableWriter::flush() {
  std::string text = layoutTable(buf_);
  buf_.clear();
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace pelkin
