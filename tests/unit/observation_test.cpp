// The observation's identifier and time stamps.
#include "submission/submit.h"

#include "core/timefmt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace pelkin {
namespace {

TEST(ObservationID, TimeThenRandomInLowerHex) {
  const unsigned char bytes[10] = {0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0xfe};
  EXPECT_EQ(formatObservationID(0x18c5f2a3b4d0LL, bytes), "018c5f2a3b4d00001abff1020304050fe");

  using namespace std::chrono;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string id = newObservationID();
    const int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(id.size(), 33u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const int64_t ms = std::stoll(id.substr(0, 13), nullptr, 16);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    seen.insert(id.substr(13));
  }
  EXPECT_EQ(seen.size(), 50u);  // the random part differs every time
}

// Each moment as given in nanoseconds, and as a clock that counts
// microseconds (LLVM's library, so every Mac) has it.
TEST(ObservationTime, RFC3339InUTCWithTrimmedFraction) {
  using namespace std::chrono;
  constexpr int64_t t = 1702560000LL * 1000000000LL;
  struct Case {
    int64_t ns;
    const char* want;
    const char* wantMicros;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
           {t, "2023-12-14T13:20:00Z", "2023-12-14T13:20:00Z"},
           {t + 500000000, "2023-12-14T13:20:00.5Z", "2023-12-14T13:20:00.5Z"},
           {t + 120000, "2023-12-14T13:20:00.00012Z", "2023-12-14T13:20:00.00012Z"},
           {t + 123456789, "2023-12-14T13:20:00.123456789Z", "2023-12-14T13:20:00.123456Z"},
           {t + 1000, "2023-12-14T13:20:00.000001Z", "2023-12-14T13:20:00.000001Z"},
           {t + 999, "2023-12-14T13:20:00.000000999Z", "2023-12-14T13:20:00Z"},
           {t + 999999999, "2023-12-14T13:20:00.999999999Z", "2023-12-14T13:20:00.999999Z"},
       }) {
    const sys_time<nanoseconds> moment{nanoseconds(c.ns)};
    EXPECT_EQ(formatUTC(moment), c.want);
    EXPECT_EQ(formatUTC(floor<microseconds>(moment)), c.wantMicros);
  }
}

// collected_at and observed_at come from the system clock, at whatever
// precision it counts: each reads back as the very moment it was taken.
TEST(ObservationTime, TheSystemClockReadsBackExactly) {
  using namespace std::chrono;
  for (int i = 0; i < 20; ++i) {
    const system_clock::time_point now = system_clock::now();
    const std::string text = formatUTC(now);
    const std::optional<UnixTime> back = parseRFC3339(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, unixFromNanos(duration_cast<nanoseconds>(now.time_since_epoch()).count())) << text;
  }
}

}  // namespace
}  // namespace pelkin
