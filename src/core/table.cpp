#include "core/table.h"

#include "core/platform.h"
#include "core/text.h"

#include <algorithm>

namespace pelkin {

namespace {

constexpr size_t kPadding = 2;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

namespace {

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

}  // namespace

void TableWriter::addCell(std::string_view text) {
  growBulk(cellEnd_);
  growBulk(cellWidth_);
  // Cells may escape to four times their length.
  if (text_.capacity() - text_.size() < 4 * text.size()) {
    platform::reserveBulk(text_, std::max(2 * text_.capacity(), text_.size() + 4 * text.size()));
  }
  size_t width;
  if (escape_) {
    width = appendSafeText(text_, text);
  } else {
    text_.append(text);
    width = displayWidth(text);
  }
  cellEnd_.push_back(text_.size());
  cellWidth_.push_back(static_cast<uint32_t>(std::min<size_t>(width, UINT32_MAX)));
}

void TableWriter::endLine(bool terminated) {
  growBulk(lineEnd_);
  lineEnd_.push_back(cellEnd_.size());
  lastTerminated_ = terminated;
}

void TableWriter::row(std::initializer_list<std::string_view> cells) {
  for (std::string_view c : cells) addCell(c);
  endLine();
}

void TableWriter::row(const std::vector<std::string>& cells) {
  for (const std::string& c : cells) addCell(c);
  endLine();
}

// One pass over the lines fixes every block: the blocks open in a line are
// those of its padded columns, and a line with fewer padded columns closes
// the blocks to its right. Time and memory are linear in the cells, however
// many columns a line has.
void TableWriter::write(std::string& out, FILE* file) {
  std::vector<uint32_t> cellBlock;
  cellBlock.reserve(cellEnd_.size());
  platform::adviseBulkMemory(cellBlock.data(), cellBlock.capacity() * sizeof(uint32_t));
  cellBlock.resize(cellEnd_.size());
  std::vector<size_t> blockWidth;
  std::vector<uint32_t> open;  // the open block of each column, left to right
  size_t cell = 0;
  for (size_t line = 0; line < lineEnd_.size(); line++) {
    size_t count = lineEnd_[line] - cell;
    size_t padded = count == 0 ? 0 : count - 1;
    if (open.size() > padded) open.resize(padded);
    for (size_t col = 0; col < padded; col++, cell++) {
      if (col == open.size()) {
        open.push_back(static_cast<uint32_t>(blockWidth.size()));
        blockWidth.push_back(0);
      }
      uint32_t block = open[col];
      blockWidth[block] = std::max(blockWidth[block], size_t{cellWidth_[cell]} + kPadding);
      cellBlock[cell] = block;
    }
    cell = lineEnd_[line];
  }

  cell = 0;
  size_t start = 0;  // where the current cell's text begins
  for (size_t line = 0; line < lineEnd_.size(); line++) {
    size_t last = lineEnd_[line];
    for (; cell < last; cell++) {
      out.append(text_, start, cellEnd_[cell] - start);
      start = cellEnd_[cell];
      if (cell + 1 < last) {
        size_t w = blockWidth[cellBlock[cell]];
        if (cellWidth_[cell] < w) out.append(w - cellWidth_[cell], ' ');
      }
    }
    if (line + 1 < lineEnd_.size() || lastTerminated_) out += '\n';
    if (file != nullptr && out.size() >= kChunk) {
      std::fwrite(out.data(), 1, out.size(), file);
      out.clear();
    }
  }
  if (file != nullptr && !out.empty()) {
    std::fwrite(out.data(), 1, out.size(), file);
    out.clear();
  }
}

void TableWriter::flush() {
  std::string out;
  out.reserve(kChunk + 4096);
  write(out, out_);
  std::fflush(out_);
  text_.clear();
  cellEnd_.clear();
  cellWidth_.clear();
  lineEnd_.clear();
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
