// How the buffer an answer arrives in grows.
#include "core/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pelkin {
namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kBound = size_t{1} << 30;  // the most an answer may decode to

// Fills a buffer with an answer of the bound's size, piece by piece, as
// libcurl hands it over, under each announced length a server may send:
// none, the compressed size of a large answer, the whole size, a lie. Each
// regrowth copies what the buffer holds into a new one; none may copy more
// than half the bound (a second buffer near the bound beside the first),
// and the buffer grows geometrically, so that the copying stays linear.
TEST(AnswerBuffer, GrowsGeometricallyAndNeverCopiesNearTheBound) {
  for (size_t expected : {size_t{0}, size_t{1043831}, size_t{2194200}, size_t{33} * 1000 * 1000, 64 * kMiB,
                          300 * kMiB, size_t{1073741823}, ~size_t{0} / 2}) {
    for (size_t piece : {16 * 1024 + 7, 256 * 1024}) {
      SCOPED_TRACE("announced " + std::to_string(expected) + ", pieces of " + std::to_string(piece));
      size_t capacity = 0, size = 0, largestCopy = 0, regrowths = 0;
      while (size + piece <= kBound) {
        const size_t need = size + piece + kJSONPadding;
        if (need > capacity) {
          const size_t next = answerCapacity(capacity, need, expected);
          ASSERT_GE(next, need);
          largestCopy = std::max(largestCopy, size);
          capacity = next;
          ++regrowths;
        }
        size += piece;
      }
      EXPECT_LE(largestCopy, kBound / 2);
      EXPECT_LE(capacity, kBound + kJSONPadding);
      EXPECT_LE(regrowths, 20u);
    }
  }
}

TEST(AnswerBuffer, TheAnnouncedLengthIsOnlyAHint) {
  // Twelve bytes under a claim of a gigabyte reserve at most 64 MiB ahead.
  EXPECT_EQ(answerCapacity(0, 12 + kJSONPadding, 1073741823), 64 * kMiB + kJSONPadding);
  // An honest length is taken at once, up to that much.
  EXPECT_EQ(answerCapacity(0, 16 * 1024 + kJSONPadding, 5 * kMiB), 5 * kMiB + kJSONPadding);
  // Past the announced length the buffer doubles.
  EXPECT_EQ(answerCapacity(5 * kMiB + kJSONPadding, 5 * kMiB + 100, 5 * kMiB), 10 * kMiB + 2 * kJSONPadding);
}

}  // namespace
}  // namespace pelkin
