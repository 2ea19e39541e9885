// Redirects as the commands see them: a write sent elsewhere with 301, 302
// or 303, or to another origin with 307 or 308, is not done, and says so; a
// final 3xx is no success either.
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

// 307 and 308 keep the method and the body. Within the origin it was sent
// to (scheme, host, port) a write follows them and is reported as done;
// toward another origin it stops with nothing sent there, as its body may
// hold a password or a secret. Every target answers as the write expects, so
// a write that went on would pass for done.
TEST(Redirects, AWriteFollows307And308OnlyWithinItsOrigin) {
  using Scheme = fake::Platform::Scheme;
  const std::string ca = fake::TestPKI::get().caCertPath;
  fake::Platform http, https(Scheme::Https), other;
  for (fake::Platform* p : {&http, &https, &other}) {
    p->json("POST", "/moved", 200, R"({"token":"from-the-target"})");
    p->json("PUT", "/moved", 200, "{}");
  }
  struct Row {
    std::string name;
    const fake::Platform* sentTo;
    std::string to;  // where the redirect points
    bool followed;
  };
  const std::string httpPort = std::to_string(http.port()), httpsPort = std::to_string(https.port());
  const std::vector<Row> rows = {
      {"within the origin", &http, http.url() + "/moved", true},
      {"another host", &https, https.localhostURL() + "/moved", false},
      {"another port", &http, other.url() + "/moved", false},
      {"https to http", &https, "http://127.0.0.1:" + httpsPort + "/moved", false},
      {"http to https", &http, "https://127.0.0.1:" + httpPort + "/moved", false},
  };
  struct Command {
    std::string method, target;
    Args (*args)(const std::string& server);
    std::string body;                  // what the write sends
    std::string errPrefix, doneOut;    // its words when stopped, its output when done
  };
  const std::vector<Command> commands = {
      {"POST", "/api/v1/auth/login",
       [](const std::string& server) { return Args{"login", server, "alice", "s3cret-pw"}; },
       R"({"password":"s3cret-pw","username":"alice"})", "Login failed: ", "\u2713 Logged in as alice ()\n"},
      {"PUT", "/api/v1/users/u/email", [](const std::string&) { return Args{"users", "update-email", "u", "a@b"}; },
       R"({"email":"a@b"})", "Error: ", "Email updated for user 'u': a@b\n"},
  };
  const std::string oldConfig = R"({"server":"http://127.0.0.1:1","token":"old-token"})";
  for (int code : {307, 308}) {
    for (const Command& c : commands) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(code) + " " + c.method + " " + row.name);
        const fake::Platform& p = *row.sentTo;
        for (fake::Platform* q : {&http, &https, &other}) {
          q->clearRequests();
          q->on(c.method, c.target, fake::Reply{code, "", {{"Location", row.to}}});
        }
        fake::Sandbox sb;
        sb.writeFile(sb.configFile(), oldConfig, 0600);
        sb.setEnv("PELKIN_SERVER", p.url());
        sb.setEnv("PELKIN_TOKEN", "t");
        sb.setEnv("PELKIN_CA_CERT", ca);
        Args args = {"--ca-cert", ca};
        for (const std::string& w : c.args(p.url())) args.push_back(w);
        const fake::Result r = sb.run(args);
        if (row.followed) {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(r.out.substr(0, c.doneOut.size()), c.doneOut);
          ASSERT_EQ(p.requestCount(), 2u);
          EXPECT_EQ(p.last().method, c.method);
          EXPECT_EQ(p.last().target, "/moved");
          EXPECT_EQ(p.last().body, c.body);
          continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.errPrefix + "HTTP " + std::to_string(code) + ": redirected to " + row.to + "\n");
        ASSERT_EQ(p.requestCount(), 1u);
        EXPECT_EQ(p.last().body, c.body);
        EXPECT_EQ(other.requestCount() + (&p == &http ? https : http).requestCount(), 0u);
        EXPECT_EQ(sb.readFile(sb.configFile()), oldConfig);
      }
    }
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

// However the saved address writes the origin (an IPv4 short form, a port
// with leading zeros, the scheme in capitals), a redirect within it stays
// within it: a write follows a 307 there, and a read keeps its token.
TEST(Redirects, TheOriginIsTheSameHoweverTheAddressIsWritten) {
  fake::Platform p;
  const std::string port = std::to_string(p.port());
  p.json("PUT", "/moved", 200, "{}");
  p.json("GET", "/listed", 200, "[]");
  for (const std::string& server :
       {"http://127.1:" + port, "http://127.0.0.1:0" + port, "HTTP://127.0.0.1:" + port}) {
    for (const std::string& to : {p.url() + "/moved", std::string("/moved")}) {
      SCOPED_TRACE(server + " to " + to);
      p.on("PUT", "/api/v1/users/u/email", fake::Reply{307, "", {{"Location", to}}});
      const std::string listed = to == "/moved" ? "/listed" : p.url() + "/listed";
      p.on("GET", "/api/v1/servers", fake::Reply{302, "", {{"Location", listed}}});
      p.clearRequests();
      fake::Sandbox sb;
      sb.setEnv("PELKIN_SERVER", server);
      sb.setEnv("PELKIN_TOKEN", "tok");
      fake::Result r = sb.run({"users", "update-email", "u", "a@b"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "Email updated for user 'u': a@b\n");
      ASSERT_EQ(p.requestCount(), 2u);
      EXPECT_EQ(p.last().target, "/moved");
      EXPECT_EQ(p.last().body, R"({"email":"a@b"})");
      EXPECT_EQ(p.last().header("Authorization"), "Bearer tok");

      r = sb.run({"servers", "--json"});
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(p.requestCount(), 4u);
      EXPECT_EQ(p.last().target, "/listed");
      EXPECT_EQ(p.last().header("Authorization"), "Bearer tok");
    }
  }
}

}  // namespace
