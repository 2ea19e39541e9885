// Paths as pelkin joins and cleans them.
#include "core/platform.h"

#include <gtest/gtest.h>

namespace pelkin {
namespace {

TEST(Paths, Clean) {
  EXPECT_EQ(cleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(cleanPath("/../x"), "/x");
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(joinPath("/home/u/", ".pelkin.json"), "/home/u/.pelkin.json");
  EXPECT_EQ(dirName("/home/u/.config/pelkin/config.json"), "/home/u/.config/pelkin");
  EXPECT_EQ(dirName(".pelkin.json"), ".");
}

}  // namespace
}  // namespace pelkin
