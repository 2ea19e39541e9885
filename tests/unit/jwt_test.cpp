#include "connection/connection.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkin {
namespace {

TEST(JwtExpiryTest, ReadsExpFromThePayload) {
  struct Case {
    const char* token;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           // {"exp":1700000000}, no fill needed
           {"h.eyJleHAiOjE3MDAwMDAwMDB9.sig", "2023-11-14 22:13 UTC"},
           // {"exp":1700000000.9,"sub":"ci"}: fill added; the fraction is cut
           {"h.eyJleHAiOjE3MDAwMDAwMDAuOSwic3ViIjoiY2kifQ.sig", "2023-11-14 22:13 UTC"},
           // the same payload with its fill already written
           {"h.eyJleHAiOjE3MDAwMDAwMDAuOSwic3ViIjoiY2kifQ==.sig", "2023-11-14 22:13 UTC"},
           // two pieces are enough
           {"h.eyJleHAiOjE3MDAwMDAwMDB9", "2023-11-14 22:13 UTC"},
           // {"exp":-1.5}: cut toward zero (-1), not down (-2)
           {"h.eyJleHAiOi0xLjV9.s", "1969-12-31 23:59 UTC"},
           // {"e":1,"exp":0}
           {"h.eyJlIjoxLCJleHAiOjB9.s", "1970-01-01 00:00 UTC"},
           // {"exp":253402300800}: the year after 9999 keeps all its digits
           {"h.eyJleHAiOjI1MzQwMjMwMDgwMH0.s", "10000-01-01 00:00 UTC"},
           // a payload holding "_" (URL-safe alphabet): {"exp":1700000000,"n":"\xfb\xff"}
           {"h.eyJleHAiOjE3MDAwMDAwMDAsIm4iOiL7_yJ9.s", "2023-11-14 22:13 UTC"},
       }) {
    EXPECT_EQ(jwtExpiry(c.token), c.want) << c.token;
  }
}

TEST(JwtExpiryTest, UnreadableTokensGiveNothing) {
  for (const char* token : {
           "",
           "no-dots-at-all",
           "h.",                                          // empty payload
           "h.!!!!.s",                                    // not base64
           "h.eyJleHAiOjE3MDAwMDAwMDAsIm4iOiL7/yJ9.s",    // standard alphabet "/"
           "h.eyJle.s",                                   // five characters: no valid fill
           "h.e=Jl.s",                                    // fill in the middle
           "h.eyJleHAiOiIxNzAwMDAwMDAwIn0.s",             // {"exp":"1700000000"}: a text
           "h.eyJzdWIiOiJ4In0.s",                         // {"sub":"x"}: no exp
           "h.WzFd.s",                                    // [1]: not an object
           "h.bm90IGpzb24.s",                             // "not json"
       }) {
    EXPECT_EQ(jwtExpiry(token), "") << token;
  }
}

}  // namespace
}  // namespace pelkin
