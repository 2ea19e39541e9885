// Redirects as the commands see them: a write sent elsewhere with 301, 302
// or 303 is not done, and says so; a final 3xx is no success either.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// A sign-in proxy in front of the platform: it answers every write with a
// redirect to its page, which a GET would find (status 200).
TEST(Redirects, AWriteTurnedIntoARedirectIsNotDone) {
  struct Case {
    Args args;
    std::string method, target;
    std::string out;  // what the command prints before sending
  };
  const std::vector<Case> cases = {
      {{"users", "delete", "u"}, "DELETE", "/api/v1/users/u", ""},
      {{"sa", "revoke", "s1"}, "DELETE", "/api/v1/service-accounts/s1", ""},
      {{"webhooks", "delete", "w1"}, "DELETE", "/api/v1/webhooks/w1", ""},
      {{"undeploy", "ns", "n"}, "DELETE", "/api/v1/servers/ns/n", "Undeploying ns/n...\n"},
      {{"restart", "ns", "n"}, "POST", "/api/v1/servers/ns/n/restart", "Restarting ns/n...\n"},
      {{"inventory", "quarantine", "t1"}, "POST", "/api/v1/inventory/tools/t1/quarantine", ""},
      {{"users", "update-email", "u", "a@b"}, "PUT", "/api/v1/users/u/email", ""},
      {{"sa", "update", "s1", "--name", "n"}, "PATCH", "/api/v1/service-accounts/s1", ""},
  };
  for (int code : {301, 302, 303}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(code) + " " + c.method + " " + c.target);
      Env e;
      e.p.on(c.method, c.target, fake::Reply{code, "", {{"Location", "/signin?next=%2F"}}});
      e.p.on("GET", "/signin?next=%2F", fake::Reply{200, "<html>Sign in</html>"});
      const fake::Result r = e.run(c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "Error: HTTP " + std::to_string(code) + ": redirected to " + e.p.url() + "/signin?next=%2F\n");
      ASSERT_EQ(e.p.requestCount(), 1u);
      EXPECT_EQ(e.p.last().target, c.target);
    }
  }
}

// 307 and 308 keep the method and the body: the write is done where it was
// sent, and reported as done.
TEST(Redirects, AWriteFollows307And308) {
  for (int code : {307, 308}) {
    Env e;
    e.p.on("PUT", "/api/v1/users/u/email", fake::Reply{code, "", {{"Location", "/v2/users/u/email"}}});
    e.p.json("PUT", "/v2/users/u/email", 200, "{}");
    const fake::Result r = e.run({"users", "update-email", "u", "a@b"});
    EXPECT_EQ(r.status, 0) << code << r.err;
    EXPECT_EQ(r.out, "Email updated for user 'u': a@b\n");
    ASSERT_EQ(e.p.requestCount(), 2u);
    EXPECT_EQ(e.p.last().method, "PUT");
    EXPECT_EQ(e.p.last().body, R"({"email":"a@b"})");
  }
}

TEST(Redirects, AFinalThreeHundredIsAnError) {
  struct Case {
    fake::Reply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{304, ""}, "Error: HTTP 304: request failed\n"},
      {{302, "moved"}, "Error: HTTP 302: moved\n"},  // no Location: nowhere to go
      {{300, R"({"error":"pick one"})"}, "Error: HTTP 300: pick one\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("GET", "/api/v1/orgs/o1", c.reply);
    const fake::Result r = e.run({"orgs", "get", "o1"});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
