// What holds for every command's request and answer: the status is the
// answer's own (not a trailer's), and a platform text reaches the terminal
// whole.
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

// ---- Platform texts ---------------------------------------------------------

TEST(PlatformTexts, ANulByteDoesNotCutThemShort) {
  struct Case {
    Args args;
    std::string method, target;
    fake::Reply reply;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"users", "delete", "bob"}, "DELETE", "/api/v1/users/bob", {400, R"({"error":"bad\u0000tail"})"}, 1, "",
       "Error: HTTP 400: bad\\x00tail\n"},
      {{"users", "delete", "bob"}, "DELETE", "/api/v1/users/bob", {500, std::string("oops\0more", 9)}, 1, "",
       "Error: HTTP 500: oops\\x00more\n"},
      {{"sa", "expiring"}, "GET", "/api/v1/service-accounts?organization_id=o1", {400, R"({"detail":"x\u0000y"})"},
       0, "No service accounts expire within 30 days.\n",
       "Warning: failed to list SAs in org acme: HTTP 400: x\\x00y\n"},
      {{"retention"}, "GET", "/api/v1/admin/database/health",
       {200, R"({"tables":[{"name":"t","last_prune":{"ran_at":"2025-05-31T03:00:00Z","status":"ok\u0000x"}}]})"}, 0,
       "Retention worker:  disabled\n\n"
       "TABLE  ROWS  SIZE  RETENTION  LAST PRUNE\n"
       "t      0     0B    \u2014          2025-05-31 (0 rows, ok\\x00x)\n",
       ""},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/orgs", 200, R"({"items":[{"id":"o1","slug":"acme"}]})");
    e.p.on(c.method, c.target, c.reply);
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.out, c.out) << c.target;
    EXPECT_EQ(r.err, c.err) << c.target;
  }
}

}  // namespace
