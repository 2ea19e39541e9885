#include "core/table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <string>

namespace pelkin {
namespace {

TEST(TableTest, ColumnsFitWidestCellPlusTwo) {
  EXPECT_EQ(layoutTable("NAME\tSTATE\tREADY\n"
                        "a\tRunning\t1/1\n"
                        "longer-name\tX\t0/1\n"),
            "NAME         STATE    READY\n"
            "a            Running  1/1\n"
            "longer-name  X        0/1\n");
  // Headers wider than every cell set the width; the last cell is never padded.
  EXPECT_EQ(layoutTable("IDENTIFIER\tNAME\tLAST\n1\tb\tc\n"),
            "IDENTIFIER  NAME  LAST\n"
            "1           b     c\n");
}

TEST(TableTest, WidthsCountCodePoints) {
  EXPECT_EQ(layoutTable("OK\tNAME\n\xE2\x9C\x93\tx\n\xE2\x80\x94\ty\n"),
            "OK  NAME\n"
            "\xE2\x9C\x93   x\n"
            "\xE2\x80\x94   y\n");
}

TEST(TableTest, EmptyCellsAndEmptyColumns) {
  EXPECT_EQ(layoutTable("\tA\tB\n\t\tC\n"),
            "  A  B\n"
            "     C\n");
}

TEST(TableTest, BlocksFollowTheLinesThatShareAColumn) {
  // A line without a tab ends every block above it; lines with fewer cells
  // end the blocks of the columns they lack.
  EXPECT_EQ(layoutTable("a\tbbbbbb\tc\n"
                        "aaa\tb\n"
                        "aa\tb\tc\n"
                        "no tabs here\n"
                        "x\ty\n"),
            "a    bbbbbb  c\n"
            "aaa  b\n"
            "aa   b  c\n"
            "no tabs here\n"
            "x  y\n");
  EXPECT_EQ(layoutTable("Name:\tx\nA longer label:\ty\n\nNext:\tz\n"),
            "Name:            x\n"
            "A longer label:  y\n"
            "\n"
            "Next:  z\n");
}

TEST(TableTest, UnterminatedFinalLine) {
  EXPECT_EQ(layoutTable("a\tb\nccc\td"), "a    b\nccc  d");
  EXPECT_EQ(layoutTable("a\tb\nccc\t"), "a  b\nccc");
  EXPECT_EQ(layoutTable(""), "");
}

TEST(TableTest, WriterFlushesOnceAndEmptiesItsBuffer) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  TableWriter w(f);
  w.row({"ID", "NAME"});
  w.row({"1", "x"});
  w.flush();
  w.flush();
  std::rewind(f);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "ID  NAME\n1   x\n");
}

std::string written(const std::function<void(TableWriter&)>& fill) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  TableWriter w(f);
  fill(w);
  w.flush();
  std::string out;
  std::rewind(f);
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(TableTest, CellsCannotForgeRowsOrReachTheTerminal) {
  // Tabs and line feeds in a cell show as escapes and count in its width;
  // so do ESC, DEL and C1 controls. Other text passes as it is.
  EXPECT_EQ(written([](TableWriter& w) {
              w.row({"NAME", "STATE"});
              w.row({"a", "Running\n\tforged\trow"});
              w.row({"\x1b[2Jx", "\xC2\x9B" "31m \x7f \xFF \xE2\x9C\x93"});  // a stray byte stays
            }),
            "NAME      STATE\n"
            "a         Running\\n\\tforged\\trow\n"
            "\\x1b[2Jx  \\u009b31m \\x7f \xFF \xE2\x9C\x93\n");
}

TEST(TableTest, AVeryWideLineLaysOutInLinearTime) {
  // One line of 100 000 cells and a line of a single cell: no recursion per
  // column, so the layout neither overflows the stack nor slows down.
  std::string line;
  for (int i = 0; i < 100000; i++) line += "x\t";
  line += "end\nlast\n";
  std::string out = layoutTable(line);
  std::string want;
  for (int i = 0; i < 100000; i++) want += "x  ";
  want += "end\nlast\n";
  EXPECT_EQ(out, want);

  std::vector<std::string> cells(100000, "y");
  EXPECT_EQ(written([&](TableWriter& w) { w.row(cells); }).size(), 3u * 99999 + 2);
}

}  // namespace
}  // namespace pelkin
