#include "core/table.h"

#include <gtest/gtest.h>

#include <cstdio>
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
  w.printf("%s\t%s\n", "ID", "NAME");
  w.write("1\tx\n");
  w.flush();
  w.flush();
  std::rewind(f);
  char buf[64] = {};
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "ID  NAME\n1   x\n");
}

}  // namespace
}  // namespace pelkin
