// routing (alias routes): list, get by identifier or name, create, delete.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Every routing request in these tests goes to this collection path, and get also fetches the
// whole list here, as the check at the end of the get test confirms.
const char* const kPath = "/api/v1/llm/routing-policies";

// This is the expected refusal whenever create lacks a non-empty caller or target; flags written
// as name=value are not recognised, so they count as missing.
const std::string kCreateUsage =
    "Usage: pelkin routing create --caller <subject> --target <server-id> [--name <n>] [--description <why>]\n"
    "\n"
    "  --target takes a model server ID. Find one with: pelkin servers\n";

TEST(Routing, UsageErrorsSendNothing) {
  // Each entry pairs an argument list with its expected message; 'routes' and 'rm' act as aliases,
  // while subcommand names are case-sensitive, so 'LIST' is unknown.
  fake::expectRefusals(Env(), {
      {{"routing"}, "Usage: pelkin routing <list|get|create|delete> [args]\n"},
      {{"routes", "get"}, "Usage: pelkin routing get <id>\n"},
      {{"routing", "delete"}, "Usage: pelkin routing delete <id>\n"},
      {{"routing", "rm"}, "Usage: pelkin routing delete <id>\n"},
      {{"routing", "remove"}, "Unknown routing subcommand: remove\n"},
      {{"routing", "LIST"}, "Unknown routing subcommand: LIST\n"},
      {{"routing", "create"}, kCreateUsage},
      {{"routing", "create", "--caller", "ci"}, kCreateUsage},
      {{"routing", "create", "--caller", "", "--target", "s1"}, kCreateUsage},
      {{"routing", "create", "--caller=ci", "--target=s1"}, kCreateUsage},
      // "--target" becomes the caller; the identifier is ignored.
      {{"routing", "create", "--caller", "--target", "s1"}, kCreateUsage},
      {{"routing", "create", "--caller", "ci", "--target"}, kCreateUsage},
  });
}

// Four entries cover the edge cases: a full policy, a numeric id whose name equals the first id,
// an empty name with a tab in the caller, and a null element.
const char* const kPolicies = R"({"items":[
  {"id":"p1","name":"ci route","match_subject":"ci_bot","target_namespace":"llm","target_server_name":"claude",
   "target_model":"big-1","enabled":true,"description":"CI reviews","created_by":"alice","created_at":"2025-05-01"},
  {"id":7,"name":"p1","match_subject":"ops","enabled":false},
  {"name":"","match_subject":"x\ty"},
  null
],"total":4})";

TEST(Routing, ListTable) {
  Env e;
  e.p.json("GET", kPath, 200, kPolicies);
  // 'ls' is an alias, and the extra word is ignored.
  const fake::Result r = e.run({"routing", "ls", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A missing target prints as '/', a missing model as the (none) note, and a missing enabled as
  // <nil>; the tab is escaped as \t so it cannot shift the columns.
  EXPECT_EQ(r.out,
            "NAME      CALLER  TARGET      MODEL                       ENABLED\n"
            "ci route  ci_bot  llm/claude  big-1                       true\n"
            "p1        ops     /           (none \u2014 routed calls fail)  false\n"
            "          x\\ty    /           (none \u2014 routed calls fail)  <nil>\n"
            "                  /           (none \u2014 routed calls fail)  <nil>\n");
  EXPECT_EQ(e.p.last().target, kPath);
}

TEST(Routing, ListDecodingDecidesBetweenTableAndRawPrint) {
  const std::string empty =
      "No routing policies. Callers must name a model server explicitly;\n"
      "a call to /api/v1/llm/messages without one is refused.\n";
  struct Case {
    std::string answer;
    std::string out;
    std::string jsonOut;
  };
  // An empty, absent or null items list prints the advice; an items value that is present but not
  // a list of objects makes the answer print raw; a non-JSON answer prints raw as plain text and
  // as null with --json.
  const std::vector<Case> cases = {
      {R"({"items":[]})", empty, "{\n  \"items\": []\n}\n"},
      {R"({"Items":null,"total":0})", empty, "{\n  \"Items\": null,\n  \"total\": 0\n}\n"},
      {"null", empty, "null\n"},
      {R"({"items":[1]})", "{\"items\":[1]}\n", "{\n  \"items\": [\n    1\n  ]\n}\n"},
      {R"({"items":"x"})", "{\"items\":\"x\"}\n", "{\n  \"items\": \"x\"\n}\n"},
      {"[]", "[]\n", "[]\n"},
      {"<html>", "<html>\n", "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", kPath, 200, c.answer);
    fake::Result r = e.run({"routing", "list"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
    // The same Env is reused, so one scripted answer serves both runs.
    r = e.run({"routes", "list", "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.jsonOut) << c.answer;
  }
}

TEST(Routing, GetFindsByIdentifierOrNameInTheServersOrder) {
  Env e;
  e.p.json("GET", kPath, 200, kPolicies);
  // The extra word after the key is ignored.
  fake::Result r = e.run({"routing", "get", "p1", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Name:         ci route\n"
            "Caller:       ci_bot\n"
            "Target:       llm/claude\n"
            "Model:        big-1\n"
            "Enabled:      true\n"
            "Description:  CI reviews\n"
            "Created by:   alice\n"
            "Created:      2025-05-01\n"
            "Id:           p1\n");
  // A numeric identifier matches its default text; the first match wins.
  r = e.run({"routing", "get", "7"});
  EXPECT_EQ(r.status, 0);
  // Fields this policy lacks print as empty text here, unlike the list table's '(none' note for
  // the model.
  EXPECT_EQ(r.out,
            "Name:         p1\n"
            "Caller:       ops\n"
            "Target:       /\n"
            "Model:        \n"
            "Enabled:      false\n"
            "Description:  \n"
            "Created by:   \n"
            "Created:      \n"
            "Id:           7\n");
  // The --json view starts with created_at, consistent with keys being written in sorted order.
  r = e.run({"routing", "get", "ci route", "--json"});
  EXPECT_EQ(r.out.rfind("{\n  \"created_at\": \"2025-05-01\",\n", 0), 0u) << r.out;
  // The empty key matches the third entry's empty name before it reaches the null element.
  r = e.run({"routing", "get", ""});
  EXPECT_NE(r.out.find("Caller:       x\\ty\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Enabled:      <nil>\n"), std::string::npos) << r.out;

  // Matching is case-sensitive: 'P1' finds nothing, so the command exits 1 with nothing on stdout.
  r = e.run({"routing", "get", "P1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No routing policy matching \"P1\"\n");
  // Every get, the failed one included, fetched the whole list rather than a per-id path.
  for (const auto& req : e.p.requests()) EXPECT_EQ(req.target, kPath);
}

TEST(Routing, GetNeverReportsADecodingFailure) {
  struct Case {
    std::string answer;
    std::string key;
    int status;
    std::string out;
    std::string err;
  };
  // An answer that cannot be decoded behaves like a list with no match, so the error never speaks
  // of decoding; the key is quoted with its inner quote escaped.
  const std::vector<Case> cases = {
      {"not json", "x", 1, "", "No routing policy matching \"x\"\n"},
      {R"({"items":"x"})", "", 1, "", "No routing policy matching \"\"\n"},
      {"[]", "a\"b", 1, "", "No routing policy matching \"a\\\"b\"\n"},
      // An element that is not an object reads as an empty one.
      {R"({"items":[5,{"id":"a"}]})", "", 0, "{}\n", ""},
      {R"({"items":[{"id":"a","x":[1,null]}]})", "a", 0, "{\n  \"id\": \"a\",\n  \"x\": [\n    1,\n    null\n  ]\n}\n",
       ""},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", kPath, 200, c.answer);
    const fake::Result r = e.run({"routing", "get", c.key, "--json"});
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, c.err) << c.answer;
  }
}

TEST(Routing, Create) {
  struct Case {
    Args words;
    std::string body;
    std::string out;
  };
  // This line follows the created line whenever no non-empty description is given.
  const std::string advice = "  (no description \u2014 consider --description, it is the only record of why)\n";
  // In the second case --subject and --server-id act as aliases, the later --caller wins, and
  // 'x=y' is ignored. In the third, a value that looks like a flag is taken as it stands, and the
  // default name '<caller> route' keeps the spaces.
  const std::vector<Case> cases = {
      {{"--caller", "ci_bot", "--target", "srv-1"},
       R"({"match_subject":"ci_bot","name":"ci_bot route","target_server_id":"srv-1"})",
       "Routing policy created: ci_bot -> srv-1\n" + advice},
      {{"--subject", "a", "--caller", "b", "--server-id", "s", "--name", "n", "--desc", "why", "x=y"},
       R"({"description":"why","match_subject":"b","name":"n","target_server_id":"s"})",
       "Routing policy created: b -> s\n"},
      {{"--caller", " c ", "--target", "--name", "--description", ""},
       R"({"match_subject":" c ","name":" c  route","target_server_id":"--name"})",
       "Routing policy created:  c  -> --name\n" + advice},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", kPath, 201, R"({"id":"p9"})");
    Args args = {"routing", "create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // --json is appended, yet create still prints its text lines.
    args.push_back("--json");
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(e.p.last().method, "POST");
    // Body keys come out sorted, and description is left out when it is empty.
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

TEST(Routing, DeleteAndRequestErrors) {
  Env e;
  // The reply is scripted once and serves both the delete and the rm spelling.
  e.p.json("DELETE", "/api/v1/llm/routing-policies/p1", 204, "");
  for (const std::string word : {"delete", "rm"}) {
    const fake::Result r = e.run({"routing", word, "p1", "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Routing policy p1 deleted.\n"
              "  That caller now has no model route; its next unnamed call will be refused.\n");
  }
  // The identifier stays in its path segment, and is echoed as typed.
  e.p.json("DELETE", "/api/v1/llm/routing-policies/a%2Fb%3Fc%3D1", 204, "");
  // Only the start of the output is checked; the request target shows that '/', '?' and '=' were
  // percent-encoded.
  EXPECT_EQ(e.run({"routing", "rm", "a/b?c=1"}).out.rfind("Routing policy a/b?c=1 deleted.\n", 0), 0u);
  EXPECT_EQ(e.p.last().target, "/api/v1/llm/routing-policies/a%2Fb%3Fc%3D1");

  // The error message is taken from an error or a detail field and follows 'HTTP <code>: '.
  e.p.json("GET", kPath, 500, R"({"error":"boom"})");
  e.p.json("POST", kPath, 409, R"({"error":"exists"})");
  e.p.json("DELETE", "/api/v1/llm/routing-policies/p2", 404, R"({"detail":"no such policy"})");
  fake::expectFailures(e, {
      {{"routing", "list"}, "", "Error: HTTP 500: boom\n"},
      {{"routing", "get", "p1"}, "", "Error: HTTP 500: boom\n"},
      {{"routing", "create", "--caller", "a", "--target", "b"}, "", "Error: HTTP 409: exists\n"},
      {{"routing", "delete", "p2"}, "", "Error: HTTP 404: no such policy\n"},
  });
}

}  // namespace
