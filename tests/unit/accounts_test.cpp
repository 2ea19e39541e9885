// Which service accounts the expiry report lists, and with how many days left.
#include "admin/accounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pelkin {
namespace {

TEST(ExpiryWindow, CutoffIsInsideAndDaysTruncateTowardZero) {
  const UnixTime now{1714557600, 250000000};
  const auto at = [&](int64_t secondsFromNow) { return UnixTime{now.seconds + secondsFromNow, now.nanos}; };
  const int64_t day = 86400, hour = 3600;
  struct Case {
    UnixTime expiry;
    std::optional<int64_t> days;
  };
  const std::vector<Case> cases = {
      {at(30 * day), 30},                      // exactly at the cutoff
      {at(30 * day + 1), std::nullopt},        // one second beyond it
      {UnixTime{now.seconds + 30 * day, now.nanos + 1}, std::nullopt},
      {at(47 * hour), 1},
      {at(0), 0},
      {at(-12 * hour), 0},
      {at(-30 * hour), -1},
      {at(-7 * day - hour), -7},
      {UnixTime{-62135596800, 0}, -(now.seconds + 62135596800) / day},  // the year 1: far past, no clamp
  };
  for (const Case& c : cases) {
    EXPECT_EQ(daysLeftWithin(now, 30, c.expiry), c.days) << c.expiry.seconds - now.seconds;
  }
  EXPECT_EQ(daysLeftWithin(now, 1, at(day)), 1);
  EXPECT_EQ(daysLeftWithin(now, 1, at(day + 1)), std::nullopt);
}

}  // namespace
}  // namespace pelkin
