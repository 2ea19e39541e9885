// What holds for every command's request and answer: the status is the
// answer's own (not a trailer's).
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// ---- The answer's status ----------------------------------------------------

// A chunked answer whose trailer section holds `trailers`.
std::string chunked(const std::string& head, const std::string& body, const std::string& trailers) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
}

TEST(AnswerStatus, ATrailerIsNotAStatusLine) {
  struct Case {
    Args args;
    std::string method, target, err;
  };
  const std::vector<Case> cases = {
      {{"sa", "revoke", "s1"}, "DELETE", "/api/v1/service-accounts/s1", "Error: HTTP 403: denied\n"},
      {{"users", "delete", "bob"}, "DELETE", "/api/v1/users/bob", "Error: HTTP 403: denied\n"},
      {{"webhooks", "delete", "w1"}, "DELETE", "/api/v1/webhooks/w1", "Error: HTTP 403: denied\n"},
      {{"inventory", "quarantine", "t1"}, "POST", "/api/v1/inventory/tools/t1/quarantine",
       "Error: HTTP 403: denied\n"},
  };
  const std::string head = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n";
  for (bool interim : {false, true}) {
    for (const Case& c : cases) {
      Env e;
      // An interim 1xx block before the final one changes nothing.
      const std::string before = interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "";
      e.p.on(c.method, c.target,
             fake::Reply{.raw = before + chunked(head, R"({"error":"denied"})", "HTTP/1.1 200 OK:x\r\n")});
      const fake::Result r = e.run(c.args);
      EXPECT_EQ(r.status, 1) << c.target;
      EXPECT_EQ(r.out, "") << c.target;
      EXPECT_EQ(r.err, c.err) << c.target;
    }
  }
}

TEST(AnswerStatus, TrailerFieldsAreNotHeaders) {
  Env e;
  // A Location or Content-Length among the trailers neither redirects nor
  // changes the body.
  e.p.on("GET", "/api/v1/orgs/o1",
         fake::Reply{.raw = chunked("HTTP/1.1 307 Temporary Redirect\r\n", "kept whole",
                                    "Location: /api/v1/orgs/o2\r\nContent-Length: 1\r\n")});
  e.p.json("GET", "/api/v1/orgs/o2", 200, "elsewhere");
  const fake::Result r = e.run({"orgs", "get", "o1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kept whole\n");
  EXPECT_EQ(e.p.requestCount(), 1u);
}

}  // namespace
