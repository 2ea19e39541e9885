// The pure pieces of the administration commands: humanBytes and nextMonth.
#include "admin/admin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(HumanBytes, Examples) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0B"},
      {1023, "1023B"},
      {-2048, "-2048B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808B"},
      {1024, "1.0KB"},
      {1076, "1.1KB"},
      {1280, "1.2KB"},  // an exact half goes to the even digit
      {1536, "1.5KB"},
      {1792, "1.8KB"},
      {999999, "976.6KB"},
      {1048575, "1024.0KB"},  // the unit comes from the integer quotient
      {1048576, "1.0MB"},
      {5000000, "4.8MB"},
      {int64_t{1} << 30, "1.0GB"},
      {int64_t{1} << 40, "1.0TB"},
      {int64_t{1} << 50, "1.0PB"},
      {int64_t{1} << 60, "1.0EB"},
      {std::numeric_limits<int64_t>::max(), "8.0EB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(pelkin::humanBytes(n), text) << n;
}

TEST(NextMonth, Examples) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-01", "2025-04-01"},
      {"2025-12-01", "2026-01-01"},
      {"2025-03", "2025-04-01"},
      {"2025-3-15", "2025-04-01"},      // what follows the month is ignored
      {"2025-13", "2025-14-01"},        // no range test
      {"2025-00", "2025-01-01"},
      {" 999-07", "0999-08-01"},        // blanks before a number; the year padded to four digits
      {"+2025-1", "2025-02-01"},        // a sign
      {"2025--3", "2025--2-01"},
      {"2025", "2025"},                 // shorter than seven bytes
      {"", ""},
      {"2025/03/01", "2025/03/01"},     // no "-" after the year
      {"202503-01", "202503-01"},       // no month within the seven bytes
      {"abcd-03", "abcd-03"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pelkin::nextMonth(in), out) << in;
}

}  // namespace
