// What holds for every command's request and answer: identifiers stay in
// their path segment, the status is the answer's own (not a trailer's), and
// a platform text reaches the terminal whole.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Each identifier is escaped as one whole path segment, so "/", "?", "#", "%", a space, "." and
// ".." can neither climb out of the path nor start a query, while printed messages show it exactly
// as typed. For example, "../service-accounts/ID" goes out as "..%2Fservice-accounts%2FID" and
// prints as "User deleted: ../service-accounts/ID". "%41 b" becomes "%2541%20b", so text that is
// already escaped is escaped again.
TEST(RequestPaths, WordsStayInTheirSegmentAndAreShownAsTyped) {
  struct Case {
    Args args;
    std::string method, target;
    std::string out;  // what stdout begins with ("" when not checked)
  };
  // "." and ".." are sent as %2E because a bare dot segment would be folded into its neighbours by
  // path normalisation. Non-ASCII bytes come out as uppercase hex, so "café" becomes caf%C3%A9.
  const std::vector<Case> cases = {
      {{"sa", "rotate", "x?role=admin"}, "POST", "/api/v1/service-accounts/x%3Frole%3Dadmin/rotate", ""},
      {{"users", "delete", "../service-accounts/ID"}, "DELETE", "/api/v1/users/..%2Fservice-accounts%2FID",
       "User deleted: ../service-accounts/ID\n"},
      {{"users", "update-email", "..", "a@b"}, "PUT", "/api/v1/users/%2E%2E/email",
       "Email updated for user '..': a@b\n"},
      {{"webhooks", "delete", "w#1"}, "DELETE", "/api/v1/webhooks/w%231", "Webhook deleted: w#1\n"},
      {{"sa", "revoke", "."}, "DELETE", "/api/v1/service-accounts/%2E", "Service account revoked: .\n"},
      {{"orgs", "get", "%41 b"}, "GET", "/api/v1/orgs/%2541%20b", ""},
      {{"departments", "members", "caf\xc3\xa9"}, "GET", "/api/v1/departments/caf%C3%A9/members", ""},
      {{"inventory", "reject", "t/1"}, "POST", "/api/v1/inventory/tools/t%2F1/reject", "Tool t/1 rejected.\n"},
      {{"approve", "ns", "a/b"}, "POST", "/api/v1/servers/ns/a%2Fb/approve", ""},
      {{"logs", "n s", "x"}, "GET", "/api/v1/servers/n%20s/x/logs", ""},
      // The probe's server part keeps its "/", each piece escaped.
      {{"inventory", "probe", "ns/a b/../c?d"}, "POST", "/api/v1/drift/servers/ns/a%20b/%2E%2E/c%3Fd/probe-now",
       "Probe requested for ns/a b/../c?d.\n"},
      // Query values: the names and separators stay, the values are escaped.
      {{"audit", "10&kind=x"}, "GET", "/api/v1/audit?size=10%26kind%3Dx", ""},
      {{"audit", ""}, "GET", "/api/v1/audit?size=", ""},
      {{"inventory", "list", "--status", "a&b"}, "GET", "/api/v1/inventory/tools?status=a%26b", ""},
      {{"sa", "list", "--org", "o#1"}, "GET", "/api/v1/service-accounts?organization_id=o%231", ""},
  };
  for (const Case& c : cases) {
    Env e;
    // DELETE is answered with 204 and every other method with 200. Each command therefore has to
    // accept the status its method gets.
    e.p.on(c.method, c.target, fake::Reply{c.method == "DELETE" ? 204 : 200, "{}"});
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, 0) << c.target << "\n" << r.err;
    ASSERT_EQ(e.p.requestCount(), 1u) << c.target;
    EXPECT_EQ(e.p.last().method, c.method);
    EXPECT_EQ(e.p.last().target, c.target);
    // Only a prefix is compared, so a case with an empty out accepts any output.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.target;
  }
}

// An id taken from one answer goes through the same escaping when it is put into the next
// request's query value: "o/1&x=y" becomes o%2F1%26x%3Dy.
TEST(RequestPaths, IdentifiersFromAnswersAreEscapedToo) {
  Env e;
  e.p.json("GET", "/api/v1/orgs", 200, R"({"items":[{"id":"o/1&x=y","slug":"acme"}]})");
  e.p.json("GET", "/api/v1/service-accounts?organization_id=o%2F1%26x%3Dy", 200, R"({"items":[]})");
  const fake::Result r = e.run({"sa", "expiring"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Two requests are expected: the org listing, then one service-account listing for its single
  // org.
  ASSERT_EQ(e.p.requestCount(), 2u);
  EXPECT_EQ(e.p.last().target, "/api/v1/service-accounts?organization_id=o%2F1%26x%3Dy");
}

// An empty identifier stops the command with exit 1, no stdout and an error that names the
// placeholder. The check runs before any request, so the platform sees nothing.
TEST(RequestPaths, AnEmptyIdentifierIsRefusedBeforeAnythingIsSent) {
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"users", "delete", ""}, "Error: <username> is empty\n"},
      {{"sa", "revoke", ""}, "Error: <id> is empty\n"},
      {{"sa", "update", "", "--name", "n"}, "Error: <id> is empty\n"},
      {{"webhooks", "update", "", "--from-file", "spec.json"}, "Error: <id> is empty\n"},
      {{"undeploy", "", "x"}, "Error: <namespace> is empty\n"},
      {{"scale", "ns", "", "2"}, "Error: <name> is empty\n"},
      {{"disable", "ns", ""}, "Error: <name> is empty\n"},
      {{"inventory", "quarantine", ""}, "Error: <tool-id> is empty\n"},
      {{"routing", "delete", ""}, "Error: <id> is empty\n"},
      // The wait would poll the collection: the deployment is not sent either.
      {{"deploy", "", "ns", "img", "--wait"}, "Error: <name> is empty\n"},
  };
  for (const Case& c : cases) {
    Env e;
    // spec.json exists and is valid, so webhooks update can only fail on its empty id, not on a
    // missing file.
    e.sb.writeFile("spec.json", R"({"name":"w"})");
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(e.p.requestCount(), 0u) << c.args[0];
  }
}

// With two empty identifiers the first on the command line is named, on
// every compiler: deploy names the server before its namespace.
TEST(RequestPaths, OfTwoEmptyIdentifiersTheFirstIsNamed) {
  const std::string ns = "Error: <namespace> is empty\n";
  // Every namespaced command takes the namespace first, so it is the one named. deploy takes the
  // name before the namespace, so <name> wins there, and --wait does not change that.
  fake::expectRefusals(Env(), {
      {{"url", "", ""}, "", ns},
      {{"logs", "", ""}, "", ns},
      {{"history", "", ""}, "", ns},
      {{"undeploy", "", ""}, "", ns},
      {{"restart", "", ""}, "", ns},
      {{"scale", "", "", "2"}, "", ns},
      {{"approve", "", ""}, "", ns},
      {{"disable", "", ""}, "", ns},
      {{"deploy", "", "", "img", "--wait"}, "", "Error: <name> is empty\n"},
  });
}

// ---- The answer's status ----------------------------------------------------

// A chunked answer whose trailer section holds `trailers`.
std::string chunked(const std::string& head, const std::string& body, const std::string& trailers) {
  // The chunk size is lowercase hex without leading zeros, as chunked framing needs: the 18-byte
  // body {"error":"denied"} gets the size line "12".
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  // One data chunk is followed by the zero-size last chunk, then the trailer lines, each of which
  // must end in CRLF, and finally the empty line that ends the message.
  return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailers + "\r\n";
}

// The trailer line "HTTP/1.1 200 OK:x" imitates a status line. The 403 at the top must still
// decide the result, so each write fails with the body's error text.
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
  // The head carries no blank line of its own, because chunked() adds Transfer-Encoding and the
  // blank line after it.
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

// A Location or Content-Length trailer is ignored. The 307 has no Location in its headers, so it
// is final, and "kept whole" is printed in full rather than cut to one byte.
TEST(AnswerStatus, TrailerFieldsAreNotHeaders) {
  Env e;
  // A Location or Content-Length among the trailers neither redirects nor
  // changes the body: a 307 without a Location of its own is a final answer.
  e.p.on("GET", "/api/v1/orgs/o1",
         fake::Reply{.raw = chunked("HTTP/1.1 307 Temporary Redirect\r\n", "kept whole",
                                    "Location: /api/v1/orgs/o2\r\nContent-Length: 1\r\n")});
  // o2 answers 200, so following the trailer would succeed and show up as a wrong exit status and
  // a second request.
  e.p.json("GET", "/api/v1/orgs/o2", 200, "elsewhere");
  const fake::Result r = e.run({"orgs", "get", "o1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 307: kept whole\n");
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
  // The raw-body case builds its std::string with an explicit length of 9 so the NUL stays inside
  // it.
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
    // Every case registers the org listing because sa expiring lists orgs first. A failing per-org
    // listing is only a warning that names the org's slug ("acme"), and the command still exits 0.
    e.p.json("GET", "/api/v1/orgs", 200, R"({"items":[{"id":"o1","slug":"acme"}]})");
    e.p.on(c.method, c.target, c.reply);
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.out, c.out) << c.target;
    EXPECT_EQ(r.err, c.err) << c.target;
  }
}

}  // namespace
