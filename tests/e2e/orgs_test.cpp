// orgs (list, get) and service-accounts / sa (list, get, create, update,
// rotate, revoke). The expiry report has its own file.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

const std::string kSaUsage =
    "Usage: pelkin service-accounts <list|get|create|update|rotate|revoke|expiring>\n"
    "Alias: pelkin sa <...>\n";

const std::string kCreateUsage =
    "Usage: pelkin service-accounts create \\\n"
    "         --name <name> --subject <sub> --org <org-uuid> \\\n"
    "         [--role <role>...] [--scope <scope>...] \\\n"
    "         [--ttl-days <N>] [--owner-email <email>] \\\n"
    "         [--description <text>]\n"
    "\n"
    "Notes:\n"
    "  --org takes the organization UUID (use 'pelkin orgs list' to find it),\n"
    "    NOT the org name or slug.\n"
    "  --subject must be lowercase a-z, 0-9, '-', or '_' (no '@', spaces, etc.)\n";

// Every file below the sandbox (HOME, working directory, configuration)
// whose content holds `needle`.
std::vector<std::string> filesHolding(const fake::Sandbox& sb, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sb.root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(needle) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// ---- command-line checks: nothing is sent ------------------------------------------

TEST(AccountsCommandLine, UsageAndRefusalsSendNothing) {
  fake::expectRefusals(Env(), {
      {{"orgs"}, "Usage: pelkin orgs <list|get>\n", ""},
      {{"orgs", "get"}, "Usage: pelkin orgs get <id>\n", ""},
      {{"orgs", "LIST"}, "Unknown orgs subcommand: LIST\n", ""},
      {{"sa"}, kSaUsage, ""},
      {{"service-accounts"}, kSaUsage, ""},
      {{"sa", "get"}, "Usage: pelkin service-accounts get <id>\n", ""},
      {{"sa", "rotate"}, "Usage: pelkin service-accounts rotate <id>\n", ""},
      {{"service-accounts", "revoke"}, "Usage: pelkin service-accounts revoke <id>\n", ""},
      {{"sa", "update"}, "Usage: pelkin service-accounts update <id> [flags]\n", ""},
      {{"sa", "List"}, "Unknown service-accounts subcommand: List\n", ""},
      {{"sa", "list"}, "",
       "Error: --org <uuid> is required.\n  Use 'pelkin orgs list' to find the UUID (NOT the org name).\n"},
      {{"sa", "list", "--org", " "}, "",
       "Error: --org <uuid> is required.\n  Use 'pelkin orgs list' to find the UUID (NOT the org name).\n"},
      {{"sa", "list", "--org="}, "",
       "Error: --org <uuid> is required.\n  Use 'pelkin orgs list' to find the UUID (NOT the org name).\n"},
      {{"sa", "create", "--subject", "s", "--org", "o", "--role", "r"}, kCreateUsage, ""},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", " ", "--role", "r"}, kCreateUsage, ""},
      // The required flags are tested before the roles.
      {{"sa", "create", "--subject", "s", "--org", "o"}, kCreateUsage, ""},
      // A value-taking flag takes the next word, whatever it is.
      {{"sa", "create", "--name", "--subject", "s", "--org", "o", "--role", "r"}, kCreateUsage, ""},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", "o"}, "",
       "Error: at least one --role is required\n"},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r", "--ttl-days", "0"}, "",
       "Error: ttl-days must be 1-365\n"},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r", "--ttl-days=366"}, "",
       "Error: ttl-days must be 1-365\n"},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r", "--ttl-days", "-5"}, "",
       "Error: ttl-days must be 1-365\n"},
      {{"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r", "--ttl-days", "9d"}, "",
       "Error: invalid ttl-days: \"9d\" is not an integer\n"},
      {{"sa", "update", "abc"}, "",
       "Error: nothing to update \u2014 pass at least one of --name, --description, --owner-email, "
       "--clear-owner-email, --role, --scope\n"},
      {{"sa", "update", "abc", "--name", " ", "--owner-email=", "--unknown", "x"}, "",
       "Error: nothing to update \u2014 pass at least one of --name, --description, --owner-email, "
       "--clear-owner-email, --role, --scope\n"},
  });
}

// Every leaf reports a failed request the same way, in JSON mode too.
TEST(AccountsCommandLine, RequestErrors) {
  const std::vector<Args> cases = {
      {"orgs", "list"},
      {"orgs", "get", "o1"},
      {"sa", "list", "--org", "o1"},
      {"sa", "get", "a1"},
      {"sa", "create", "--name", "n", "--subject", "s", "--org", "o1", "--role", "r"},
      {"sa", "update", "a1", "--name", "n"},
      {"sa", "rotate", "a1"},
      {"sa", "revoke", "a1"},
  };
  for (const Args& args : cases) {
    for (bool json : {false, true}) {
      Env e;  // nothing scripted: every request gets 404
      Args a = args;
      if (json) a.push_back("--json");
      const fake::Result r = e.run(a);
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_EQ(r.out, "") << args[1];
      EXPECT_EQ(r.err.rfind("Error: HTTP 404: no route for ", 0), 0u) << r.err;
      EXPECT_EQ(e.p.requestCount(), 1u);
    }
  }
}

// ---- orgs -------------------------------------------------------------------------

TEST(Orgs, ListTable) {
  Env e;
  e.p.json("GET", "/api/v1/orgs", 200, R"({"total":2,"items":[
    {"id":"11111111-1111-1111-1111-111111111111","slug":"acme","name":"Acme Corp","extra":[1]},
    {"ID":"22","Slug":"b\u001b[31m"},
    null
  ]})");
  for (const char* word : {"list", "ls"}) {
    const fake::Result r = e.run({"orgs", word, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ID                                    SLUG       NAME\n"
              "11111111-1111-1111-1111-111111111111  acme       Acme Corp\n"
              "22                                    b\\x1b[31m  \n"
              "                                                 \n");
  }
  EXPECT_EQ(e.p.last().method, "GET");
  EXPECT_EQ(e.p.last().target, "/api/v1/orgs");
}

TEST(Orgs, ListDecodesStrictlyButJsonModePrintsTheWholeAnswer) {
  struct Case {
    std::string answer;
    int status;
    std::string out, errPrefix;  // without --json
    std::string json;            // with --json, always status 0
  };
  const std::vector<Case> cases = {
      {R"({"items":[]})", 0, "No organizations.\n", "", "{\n  \"items\": []\n}\n"},
      {"null", 0, "No organizations.\n", "", "null\n"},
      {R"({"total":0})", 0, "No organizations.\n", "", "{\n  \"total\": 0\n}\n"},
      {R"({"items":[{"id":5}]})", 1, "", "Error parsing response: ", "{\n  \"items\": [\n    {\n      \"id\": 5\n    }\n  ]\n}\n"},
      {R"({"items":[{"name":true}]})", 1, "", "Error parsing response: ", ""},
      {R"({"items":{}})", 1, "", "Error parsing response: ", "{\n  \"items\": {}\n}\n"},
      {R"({"items":["acme"]})", 1, "", "Error parsing response: ", ""},
      {"[]", 1, "", "Error parsing response: ", "[]\n"},
      {"not json", 1, "", "Error parsing response: ", "null\n"},
      {"", 1, "", "Error parsing response: ", "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("GET", "/api/v1/orgs", fake::Reply{200, c.answer});
    fake::Result r = e.run({"orgs", "list"});
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    if (c.errPrefix.empty()) {
      EXPECT_EQ(r.err, "");
    }
    if (c.json.empty()) continue;
    r = e.run({"orgs", "list", "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.json) << c.answer;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Orgs, GetPrintsTheAnswerAsItCame) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"o1", "name":"Acme"})", R"({"id":"o1", "name":"Acme"})"},
      {"not json at all", "not json at all"},
      {"line 1\n\u001b[2Jline 2", "line 1\n\\x1b[2Jline 2"},
  };
  for (const auto& [answer, shown] : cases) {
    Env e;
    e.p.on("GET", "/api/v1/orgs/o1", fake::Reply{200, answer});
    const fake::Result r = e.run({"orgs", "get", "o1", "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, shown + "\n");
    EXPECT_EQ(r.err, "");
  }
  Env e;
  e.p.on("GET", "/api/v1/orgs/o1", fake::Reply{200, R"({"name":"Acme","id":"o1"})"});
  EXPECT_EQ(e.run({"--json", "orgs", "get", "o1"}).out, "{\n  \"id\": \"o1\",\n  \"name\": \"Acme\"\n}\n");
  e.p.on("GET", "/api/v1/orgs/o1", fake::Reply{200, "not json"});
  EXPECT_EQ(e.run({"--json", "orgs", "get", "o1"}).out, "null\n");
}

// ---- sa list ---------------------------------------------------------------------

TEST(SaList, Table) {
  Env e;
  e.p.json("GET", "/api/v1/service-accounts?organization_id=11111111-aaaa", 200, R"({"items":[
    {"id":"8c1f4d2e-5555-4444-3333-222222222222","name":"ci","subject":"ci_bot","owner_email":"ops@example.com",
     "role_ids":["system:platform-admin","viewer"],"created_at":"2024-01-01T00:00:00Z",
     "expires_at":"2024-07-01T12:00:00+02:00","revoked_at":"","last_used_at":null},
    {"id":"abc","subject":"old","role_ids":[],"expires_at":"2020","revoked_at":"2021-01-01T00:00:00Z"},
    {"ID":"12345678","Subject":"exp","Role_IDs":[null,"r"],"Expires_At":"2001-01-01T00:00:00Z"},
    null
  ]})");
  const std::string out =
      "ID        SUBJECT  OWNER            ROLES                         EXPIRES     STATUS\n"
      "8c1f4d2e  ci_bot   ops@example.com  system:platform-admin,viewer  2024-07-01  active\n"
      "abc       old      \u2014                                              2020        revoked\n"
      "12345678  exp      \u2014                ,r                            2001-01-01  active\n"
      "                   \u2014                                                          active\n"
      "\n4 service account(s). IDs shown as first 8 chars; use 'sa get <id>' with full UUID for detail.\n";
  for (const Args& args : {Args{"sa", "list", "--org", "11111111-aaaa"}, Args{"service-accounts", "ls", "x", "--org=11111111-aaaa"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
  }
}

TEST(SaList, EmptyAndUndecodableAnswers) {
  struct Case {
    std::string answer;
    int status;
    std::string out, err, json;
  };
  const std::string bad = "Error parsing response: ";
  const std::vector<Case> cases = {
      {R"({"items":[]})", 0, "No service accounts in this org.\n", "", "{\n  \"items\": []\n}\n"},
      {"null", 0, "No service accounts in this org.\n", "", "null\n"},
      // A wrong type fails the whole answer, also in a member never shown.
      {R"({"items":[{"id":"a","role_ids":["r",7]}]})", 1, "", bad,
       "{\n  \"items\": [\n    {\n      \"id\": \"a\",\n      \"role_ids\": [\n        \"r\",\n        7\n      ]\n    }\n  ]\n}\n"},
      {R"({"items":[{"id":"a","role_ids":"r"}]})", 1, "", bad, ""},
      {R"({"items":[{"id":"a","last_used_at":5}]})", 1, "", bad, ""},
      {R"({"items":[{"id":"a","revoked_at":false}]})", 1, "", bad, ""},
      {"<html>", 1, "", bad, "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("GET", "/api/v1/service-accounts?organization_id=o", fake::Reply{200, c.answer});
    fake::Result r = e.run({"sa", "list", "--org", "o"});
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    if (c.json.empty()) continue;
    r = e.run({"sa", "list", "--org", "o", "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.json) << c.answer;
  }
}

// ---- sa get ----------------------------------------------------------------------

TEST(SaGet, ThirteenMembersInTheirOrder) {
  Env e;
  e.p.json("GET", "/api/v1/service-accounts/a1", 200, R"({
    "description":"nightly\tbuilds","last_used_at":null,"revoked_at":"","expires_at":"2025-01-01T00:00:00Z",
    "created_at":"2024-01-01T00:00:00Z","created_by":{"user":"root","id":7},"scopes":[],
    "role_ids":["a","b"],"organization_id":"o1","owner_email":"ops@example.com","subject":"ci_bot",
    "name":"ci","id":"a1","ttl_seconds":7776000,"Token":"x","extra":true,"ID":"ignored"})");
  const fake::Result r = e.run({"sa", "get", "a1", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "id:                a1\n"
            "name:              ci\n"
            "subject:           ci_bot\n"
            "owner_email:       ops@example.com\n"
            "organization_id:   o1\n"
            "role_ids:          [a b]\n"
            "scopes:            []\n"
            "created_by:        map[id:7 user:root]\n"
            "created_at:        2024-01-01T00:00:00Z\n"
            "expires_at:        2025-01-01T00:00:00Z\n"
            "revoked_at:        \n"
            "description:       nightly\\tbuilds\n");
}

TEST(SaGet, OddAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"subject":"s","id":"a1","other":1})", "id:                a1\nsubject:           s\n"},
      {R"({"id":1e6,"name":false})", "id:                1e+06\nname:              false\n"},
      {"null", ""},
      {"not json", "not json\n"},
      {"[1,2]", "[1,2]\n"},
  };
  for (const auto& [answer, out] : cases) {
    Env e;
    e.p.on("GET", "/api/v1/service-accounts/a1", fake::Reply{200, answer});
    fake::Result r = e.run({"sa", "get", "a1"});
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, out) << answer;
    EXPECT_EQ(r.err, "");
  }
  Env e;
  e.p.on("GET", "/api/v1/service-accounts/a1", fake::Reply{200, R"({"z":1,"id":"a1"})"});
  EXPECT_EQ(e.run({"sa", "get", "a1", "--json"}).out, "{\n  \"id\": \"a1\",\n  \"z\": 1\n}\n");
  e.p.on("GET", "/api/v1/service-accounts/a1", fake::Reply{200, ""});
  EXPECT_EQ(e.run({"sa", "get", "a1", "--json"}).out, "null\n");
}

// ---- sa create / rotate: the token is shown once and kept nowhere -----------------

TEST(SaCreate, SendsTheBodyAndShowsTheTokenOnce) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaV9ib3QifQ.c2lnbmF0dXJl";
  Env e;
  e.p.json("POST", "/api/v1/service-accounts", 201, R"({"id":"8c1f4d2e-1111","subject":"ci_bot","token":")" + token + R"("})");
  fake::Result r = e.run({"sa", "create", "--role", "system:platform-admin", "--name", " ci-bot ", "--subject",
                          "ci_bot", "--org=o-1", "--scope", "read", "--role", "viewer", "--owner-email",
                          "ops@example.com", "--description", "nightly builds", "--ttl-days", "365",
                          "--scope", "write", "stray"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Service account created.\n"
            "  ID:      8c1f4d2e-1111\n"
            "  Subject: ci_bot\n"
            "  Owner:   ops@example.com\n"
            "\n"
            "JWT (save this NOW \u2014 not shown again):\n" +
                token + "\n");
  fake::Request req = e.p.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body,
            R"({"description":"nightly builds","name":"ci-bot","organization_id":"o-1","owner_email":"ops@example.com",)"
            R"("role_ids":["system:platform-admin","viewer"],"scopes":["read","write"],"subject":"ci_bot","ttl_seconds":31536000})");
  EXPECT_EQ(filesHolding(e.sb, "c2lnbmF0dXJl"), std::vector<std::string>{});

  // The least a create needs: 90 days, scopes always a list, no owner line.
  e.p.json("POST", "/api/v1/service-accounts", 201, R"({"id":7})");
  r = e.run({"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "", "--ttl-days", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Service account created.\n  ID:      \n  Subject: s\n\nJWT (save this NOW \u2014 not shown again):\n\n");
  EXPECT_EQ(e.p.last().body,
            R"({"name":"n","organization_id":"o","role_ids":[""],"scopes":[],"subject":"s","ttl_seconds":7776000})");

  r = e.run({"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r", "--ttl-days", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(e.p.last().body.find(R"("ttl_seconds":86400})"), std::string::npos) << e.p.last().body;
}

TEST(SaCreate, AnswersThatAreNotObjectsAndJsonMode) {
  const Args create = {"sa", "create", "--name", "n", "--subject", "s", "--org", "o", "--role", "r"};
  Env e;
  e.p.on("POST", "/api/v1/service-accounts", fake::Reply{200, "created, token abc"});
  fake::Result r = e.run(create);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "created, token abc\n");

  e.p.on("POST", "/api/v1/service-accounts", fake::Reply{200, R"({"token":"tok-1","id":"a1"})"});
  Args json = create;
  json.push_back("--json");
  r = e.run(json);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"id\": \"a1\",\n  \"token\": \"tok-1\"\n}\n");
  EXPECT_EQ(filesHolding(e.sb, "tok-1"), std::vector<std::string>{});
}

TEST(SaRotate, ShowsOldAndNewAndTheNewToken) {
  Env e;
  e.p.json("POST", "/api/v1/service-accounts/old-id/rotate", 200, R"({"id":"new-id","token":"tok-rot"})");
  fake::Result r = e.run({"sa", "rotate", "old-id", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Service account rotated.\n"
            "  Old ID (now revoked): old-id\n"
            "  New ID:               new-id\n"
            "\nNew JWT (save this NOW \u2014 not shown again):\n"
            "tok-rot\n");
  EXPECT_EQ(e.p.last().method, "POST");
  EXPECT_EQ(e.p.last().body, "");
  EXPECT_EQ(filesHolding(e.sb, "tok-rot"), std::vector<std::string>{});

  r = e.run({"sa", "rotate", "old-id", "--json"});
  EXPECT_EQ(r.out, "{\n  \"id\": \"new-id\",\n  \"token\": \"tok-rot\"\n}\n");

  const std::vector<std::pair<std::string, std::string>> odd = {
      {"null", "Service account rotated.\n  Old ID (now revoked): old-id\n  New ID:               \n"
               "\nNew JWT (save this NOW \u2014 not shown again):\n\n"},
      {R"("text")", "\"text\"\n"},
  };
  for (const auto& [answer, out] : odd) {
    e.p.on("POST", "/api/v1/service-accounts/old-id/rotate", fake::Reply{200, answer});
    r = e.run({"sa", "rotate", "old-id"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
  }
}

// ---- sa update / revoke ------------------------------------------------------------

TEST(SaUpdate, BodyRules) {
  struct Case {
    Args flags;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"--name", "new", "--description", "d", "--owner-email", "o@x", "--role", "a", "--role", "b", "--scope", "s"},
       R"({"description":"d","name":"new","owner_email":"o@x","role_ids":["a","b"],"scopes":["s"]})"},
      // Clearing wins over an address given beside it.
      {{"--owner-email", "o@x", "--clear-owner-email", "--clear-owner-email"}, R"({"owner_email":""})"},
      // A flag word right after a value-taking flag is that flag's value.
      {{"--name", "--clear-owner-email"}, R"({"name":"--clear-owner-email"})"},
      {{"--scope="}, R"({"scopes":[""]})"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("PATCH", "/api/v1/service-accounts/a1", fake::Reply{200, "ignored"});
    Args args = {"sa", "update", "a1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "Service account updated: a1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e.p.last().method, "PATCH");
    EXPECT_EQ(e.p.last().body, c.body);
  }
  Env e;
  e.p.on("PATCH", "/api/v1/service-accounts/a1", fake::Reply{200, R"({"id":"a1","name":"new"})"});
  EXPECT_EQ(e.run({"sa", "update", "a1", "--name", "new", "--json"}).out,
            "{\n  \"id\": \"a1\",\n  \"name\": \"new\"\n}\n");
}

TEST(SaRevoke, IgnoresJsonMode) {
  for (const Args& args : {Args{"sa", "revoke", "a1", "x"}, Args{"--json", "service-accounts", "revoke", "a1"}}) {
    Env e;
    e.p.on("DELETE", "/api/v1/service-accounts/a1", fake::Reply{204, ""});
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Service account revoked: a1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e.p.last().method, "DELETE");
  }
}

}  // namespace
