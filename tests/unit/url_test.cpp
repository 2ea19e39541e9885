// Words as they fill a path segment or a query value, and which origin an
// address names.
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

// Two addresses name one origin exactly when libcurl's parser resolves them
// to one scheme, host and port, however each is written.
TEST(Origins, ComparedAsTheParserResolvesThem) {
  struct Pair {
    std::string a, b;
    bool same;
  };
  const std::vector<Pair> pairs = {
      {"http://127.0.0.1:8080/api/v1/x", "http://127.0.0.1:8080/other?q#f", true},
      {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://Example.COM/", "http://example.com:80/", true},
      {"https://example.com", "https://example.com:443/", true},
      {"http://127.1:8080", "http://127.0.0.1:8080", true},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080", true},
      {"http://2130706433:8080", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:08080", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:0080", "http://127.0.0.1", true},
      {"http://[::1]:8080", "http://[0:0:0:0:0:0:0:1]:8080", true},
      {"http://[::FFFF:7F00:1]", "http://[::ffff:7f00:1]:80", true},
      {"http://user:pw@example.com", "http://example.com", true},
      {"http://example.com", "https://example.com", false},
      {"http://example.com:80", "http://example.com:8080", false},
      {"https://example.com:80", "http://example.com:80", false},
      {"http://127.0.0.1:8080", "http://localhost:8080", false},
      {"http://127.0.0.2:8080", "http://127.0.0.1:8080", false},
      {"http://[::1]:8080", "http://127.0.0.1:8080", false},
      {"http://example.com", "http://example.com.evil", false},
      // An address the parser refuses is the same origin as nothing.
      {"http://example.com:99999", "http://example.com:99999", false},
      {"not a url", "not a url", false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(sameOrigin(originOf(p.a), originOf(p.b)), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(sameOrigin(originOf(p.b), originOf(p.a)), p.same) << p.b << " / " << p.a;
  }
}

}  // namespace
}  // namespace pelkin
