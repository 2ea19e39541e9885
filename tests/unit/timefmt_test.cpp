/*
 * Checks that parseRFC3339 turns a time stamp into seconds since the Unix epoch plus nanoseconds,
 * and that it returns an empty optional for text that does not match the format exactly.
 */
#include "core/timefmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelkin {
namespace {

// Offsets are taken off to reach UTC: 12:30 at +02:30 and 00:00 at -10:00 both give 1714557600.
// Before the epoch the nanoseconds stay positive, so 23:59:59.25 on 1969-12-31 is -1 seconds plus
// 250000000 nanoseconds.
TEST(ParseRFC3339, ReadsZonesFractionsAndCalendarDates) {
  struct Case {
    std::string text;
    int64_t seconds;
    int32_t nanos;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-05-01T10:00:00Z", 1714557600, 0},
      {"2024-05-01T12:30:00+02:30", 1714557600, 0},
      {"2024-05-01T00:00:00-10:00", 1714557600, 0},
      {"2024-05-01t10:00:00z", 1714557600, 0},
      {"2024-02-29T23:59:59.5Z", 1709251199, 500000000},
      {"2024-05-01T10:00:00.123456789Z", 1714557600, 123456789},
      {"2024-05-01T10:00:00.1234567891234Z", 1714557600, 123456789},  // beyond nanoseconds: cut off
      {"1969-12-31T23:59:59.25Z", -1, 250000000},
      {"2000-03-01T00:00:00+00:00", 951868800, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const Case& c : cases) {
    const auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

// Refused: missing or one-digit fields, dates that don't exist, hour 24, second 60, an empty
// fraction, offsets without colon or minutes or of 24 hours, and any extra or signed characters.
TEST(ParseRFC3339, RefusesWhatIsNotATimeStamp) {
  for (const char* text : {
           "", "2024-05-01", "2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2024-05-01T10:00Z",
           "2024-5-01T10:00:00Z", "2024-05-01T1:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
           "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z",
           "2024-05-01T10:00:60Z", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200",
           "2024-05-01T10:00:00+02", "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00Zx",
           " 2024-05-01T10:00:00Z", "2024-05-01T10:00:00 Z", "+2024-05-01T10:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace pelkin
