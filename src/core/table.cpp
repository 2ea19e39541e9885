#include "core/table.h"

#include "core/cli.h"
#include "core/platform.h"
#include "core/text.h"

#include <algorithm>
#include <cstring>

namespace pelkin {

namespace {

constexpr size_t kPadding = 2;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kHeader = 2 * sizeof(uint32_t);

// Grows a list the way reserveBulk grows text: large buffers are advised as
// bulk memory before anything is copied into them.
template <class T>
void growBulk(std::vector<T>& v) {
  if (v.size() < v.capacity()) return;
  std::vector<T> bigger;
  bigger.reserve(std::max<size_t>(1024, 2 * v.capacity()));
  platform::adviseBulkMemory(bigger.data(), bigger.capacity() * sizeof(T));
  bigger.insert(bigger.end(), v.begin(), v.end());
  v.swap(bigger);
}

uint32_t clamp32(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); }

}  // namespace

void TableWriter::addCell(std::string_view text) {
  // A cell may escape to four times its length.
  if (cells_.capacity() - cells_.size() < kHeader + 4 * text.size()) {
    platform::reserveBulk(cells_, std::max(2 * cells_.capacity(), cells_.size() + kHeader + 4 * text.size()));
  }
  const size_t at = cells_.size();
  cells_.append(kHeader, '\0');
  size_t width;
  if (escape_) {
    width = appendSafeText(cells_, text);
  } else {
    cells_.append(text);
    width = displayWidth(text);
  }
  // A cell past 4 GiB would not fit its header; no table holds one.
  const uint32_t header[2] = {clamp32(cells_.size() - at - kHeader), clamp32(width)};
  std::memcpy(&cells_[at], header, kHeader);
  open_++;
}

void TableWriter::endLine(bool terminated) {
  growBulk(lineCells_);
  lineCells_.push_back(open_);
  open_ = 0;
  lastTerminated_ = terminated;
}

// A line has at least one cell, so that it is written, if empty.
void TableWriter::row(std::initializer_list<std::string_view> cells) {
  for (std::string_view c : cells) addCell(c);
  if (cells.size() == 0) addCell("");
  endLine();
}

void TableWriter::row(const std::vector<std::string>& cells) {
  for (const std::string& c : cells) addCell(c);
  if (cells.empty()) addCell("");
  endLine();
}

void TableWriter::reuse(std::string&& buffer) {
  if (!cells_.empty() || buffer.capacity() <= cells_.capacity()) return;
  buffer.clear();
  cells_.swap(buffer);
}

// Calls onCell(line, index in the line, cells in the line, text, width,
// block) for every cell in order. Every cell but the last of its line is
// padded, and the padded cells of one column in consecutive lines form a
// block: a line with fewer padded columns closes the blocks to its right.
// Blocks are numbered in the order they open, so two walks agree. Time and
// memory are linear in the cells, however many columns a line has.
template <class OnCell>
void TableWriter::walk(OnCell onCell) const {
  std::vector<uint32_t> open;  // the open block of each column, left to right
  uint32_t blocks = 0;
  size_t at = 0;
  for (size_t line = 0; line < lineCells_.size(); line++) {
    const size_t count = lineCells_[line];
    const size_t padded = count == 0 ? 0 : count - 1;
    if (open.size() > padded) open.resize(padded);
    for (size_t col = 0; col < count; col++) {
      uint32_t header[2];
      std::memcpy(header, cells_.data() + at, kHeader);
      std::string_view text(cells_.data() + at + kHeader, header[0]);
      at += kHeader + header[0];
      uint32_t block = UINT32_MAX;
      if (col < padded) {
        if (col == open.size()) open.push_back(blocks++);
        block = open[col];
      }
      onCell(line, col, count, text, header[1], block);
    }
  }
}

void TableWriter::write(std::string& out, FILE* file) {
  std::vector<size_t> width;  // of each block
  walk([&](size_t, size_t, size_t, std::string_view, uint32_t w, uint32_t block) {
    if (block == UINT32_MAX) return;
    if (block == width.size()) width.push_back(0);
    width[block] = std::max(width[block], size_t{w} + kPadding);
  });
  walk([&](size_t line, size_t col, size_t count, std::string_view text, uint32_t w, uint32_t block) {
    out.append(text);
    if (block != UINT32_MAX && w < width[block]) out.append(width[block] - w, ' ');
    if (col + 1 == count && (line + 1 < lineCells_.size() || lastTerminated_)) out += '\n';
    if (file != nullptr && out.size() >= kChunk) {
      if (!writeStream(file, out)) noteWriteFailure(file);
      out.clear();
    }
  });
  if (file != nullptr && !out.empty()) {
    if (!writeStream(file, out)) noteWriteFailure(file);
    out.clear();
  }
}

void TableWriter::flush() {
  if (open_ > 0) endLine();
  std::string out;
  out.reserve(kChunk + 4096);
  write(out, out_);
  if (!flushStream(out_)) noteWriteFailure(out_);
  cells_.clear();
  lineCells_.clear();
  lastTerminated_ = true;
}

std::string TableWriter::layout(std::string_view text) {
  TableWriter w(nullptr);
  w.escape_ = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    bool terminated = end != std::string_view::npos;
    std::string_view body = text.substr(start, (terminated ? end : text.size()) - start);
    size_t cell = 0;
    for (size_t tab; (tab = body.find('\t', cell)) != std::string_view::npos; cell = tab + 1)
      w.addCell(body.substr(cell, tab - cell));
    // "x\t" at the very end is a single cell.
    if (terminated || cell < body.size()) w.addCell(body.substr(cell));
    w.endLine(terminated);
    if (!terminated) break;
    start = end + 1;
  }
  std::string out;
  w.write(out, nullptr);
  return out;
}

}  // namespace pelkin
