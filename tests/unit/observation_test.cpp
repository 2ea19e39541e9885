// The observation's identifier and time stamps.
#include "submission/submit.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST(ObservationTime, RFC3339InUTCWithTrimmedFraction) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  struct Case {
    int64_t ns;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, "1970-01-01T00:00:00Z"},
           {1702560000LL * 1000000000LL, "2023-12-14T13:20:00Z"},
           {1702560000LL * 1000000000LL + 500000000, "2023-12-14T13:20:00.5Z"},
           {1702560000LL * 1000000000LL + 120000, "2023-12-14T13:20:00.00012Z"},
           {1702560000LL * 1000000000LL + 123456789, "2023-12-14T13:20:00.123456789Z"},
       }) {
    EXPECT_EQ(formatUTC(epoch + duration_cast<system_clock::duration>(nanoseconds(c.ns))), c.want);
  }
}

}  // namespace
}  // namespace pelkin
