// Words as they fill a path segment or a query value.
#include "core/http.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkin {
namespace {

TEST(URLWord, EscapesAllButTheUnreservedBytes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"x?role=admin", "x%3Frole%3Dadmin"},
      {"a#b", "a%23b"},
      {"100%", "100%25"},
      {"%2F", "%252F"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},  // not a dot segment
      {"../x", "..%2Fx"},
      {"a b+c", "a%20b%2Bc"},
      {"caf\xc3\xa9", "caf%C3%A9"},  // upper-case hex, byte by byte
      {"\xff", "%FF"},
      {"me@corp", "me%40corp"},
      {"a&b=c;d,e", "a%26b%3Dc%3Bd%2Ce"},
      {std::string("n\0l\n", 4), "n%00l%0A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeURLWord(c.in), c.want) << c.in;
}

TEST(URLWord, PathSegmentEscapesAndRefusesAnEmptyOne) {
  EXPECT_EQ(pathSegment("a/b", "<id>"), "a%2Fb");
  EXPECT_EQ(pathSegment("..", "<id>"), "%2E%2E");
  testing::internal::CaptureStderr();
  try {
    pathSegment("", "<username>");
    ADD_FAILURE() << "an empty segment was accepted";
  } catch (const Exit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: <username> is empty\n");
}

}  // namespace
}  // namespace pelkin
