// Compressed answers: every request asks for them, they are decoded on the
// way in so that every command prints exactly what a plain answer gives, and
// an answer may not grow past 1 GiB once decoded.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(Compression, EveryRequestAsksForGzip) {
  fake::Session e;
  e.p.json("GET", "/api/v1/servers", 200, "[]");
  ASSERT_EQ(e.run({"servers"}).status, 0);
  EXPECT_NE(e.p.last().header("Accept-Encoding").find("gzip"), std::string::npos)
      << e.p.last().header("Accept-Encoding");
}

TEST(Compression, AGzipAnswerPrintsWhatThePlainOneDoes) {
  struct Case {
    Args args;
    std::string method, target;
    int status;
    std::string answer;
  };
  std::string many = "[";
  for (int i = 0; i < 2000; ++i) {
    many += (i ? "," : "") + std::string(R"({"name":"s)") + std::to_string(i) +
            R"(","namespace":"mcp-prod","state":"Running","replicas":2,"ready_replicas":1,"image":"img"})";
  }
  many += "]";
  const std::vector<Case> cases = {
      // A table over a listing, and the same listing as JSON.
      {{"servers"}, "GET", "/api/v1/servers", 200, many},
      {{"--json", "servers"}, "GET", "/api/v1/servers", 200, many},
      // logs print the answer's text byte for byte.
      {{"logs", "ns", "n"}, "GET", "/api/v1/servers/ns/n/logs", 200, R"({"logs":"line 1\nline \u00e9\n"})"},
      // An answer the command cannot read is printed raw.
      {{"retention", "status"}, "GET", "/api/v1/admin/database/health", 200, "<html>\x1b[31mdown</html>"},
      // The message of a refusal.
      {{"users", "delete", "bob"}, "DELETE", "/api/v1/users/bob", 403, R"({"error":"not yours"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fake::Session e;
    e.p.on(c.method, c.target, fake::Reply{c.status, c.answer});
    const fake::Result plain = e.run(c.args);
    e.p.on(c.method, c.target, fake::Reply{.status = c.status, .body = c.answer, .gzip = true});
    const fake::Result packed = e.run(c.args);
    EXPECT_EQ(packed.out, plain.out);
    EXPECT_EQ(packed.err, plain.err);
    EXPECT_EQ(packed.status, plain.status);
    EXPECT_FALSE(plain.out.empty() && plain.err.empty());
  }
}

TEST(Compression, AnAnswerThatDecodesPastOneGiBFails) {
  fake::Session e;
  // About a megabyte on the wire.
  const std::string bomb = fake::gzippedZeros((size_t{1} << 30) + 1);
  ASSERT_LT(bomb.size(), size_t{4} << 20);
  e.p.on("GET", "/api/v1/servers", fake::Reply{200, bomb, {{"Content-Encoding", "gzip"}}});
  const fake::Result r = e.run({"servers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: read response: answer larger than 1 GiB\n");
}

}  // namespace
