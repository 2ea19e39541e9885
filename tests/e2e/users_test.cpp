// users: list (the default), update-email, delete.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// The answer mixes well-formed and malformed items, and the table shows how each one is drawn. A
// missing username prints blank. A missing or empty email prints "-", as does a missing or
// non-string provisioned_via. Non-string entries inside roles become empty names between the
// commas, and a roles value that is not an array prints nothing. A bare string item gives an empty
// row. The key "Email" is not read as email, so key matching here is case-sensitive.
TEST(Users, ListTable) {
  Env e;
  e.p.json("GET", "/api/v1/users", 200, R"({"total":5,"items":[
    {"username":"alice","email":"alice@example.com","provisioned_via":"oidc","roles":["admin","viewer"]},
    {"username":"bob","email":"","roles":[]},
    {"email":"x@y","provisioned_via":5,"roles":["a",7,"b"]},
    "carol",
    {"username":"d\u001b[2J","roles":"admin","Email":"ignored"}
  ]})");
  // Column widths follow the widest cell as printed, so the escaped username "d\x1b[2J" counts as
  // its eight visible characters, the same as "USERNAME".
  const std::string table =
      "USERNAME  EMAIL              PROVISIONED  ROLES\n"
      "alice     alice@example.com  oidc         admin, viewer\n"
      "bob       -                  -            \n"
      "          x@y                -            a, , b\n"
      "          -                  -            \n"
      "d\\x1b[2J  -                  -            \n";
  // The bare "users", "list" and the "ls" alias all print the same table, and words after the
  // subcommand are ignored.
  for (const Args& args : {Args{"users"}, Args{"users", "list"}, Args{"users", "ls", "more", "words"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, table) << args.back();
    EXPECT_EQ(e.p.last().method, "GET");
    EXPECT_EQ(e.p.last().target, "/api/v1/users");
  }
}

// The items member decides the outcome. A missing items, a non-array items or a null answer prints
// "No users.", and --json prints items re-encoded, or null when it is not an array. A top-level
// array, text that is not JSON and an empty body all fail, in both modes.
TEST(Users, ListAnswersAndJsonMode) {
  struct Case {
    std::string answer;
    int status;
    std::string out, json, errPrefix;  // the same error line with and without --json
  };
  const std::string malformed = "Error: malformed response: ";
  const std::vector<Case> cases = {
      {R"({"items":[]})", 0, "No users.\n", "[]\n", ""},
      {R"({"total":0})", 0, "No users.\n", "null\n", ""},
      {R"({"items":{"username":"a"}})", 0, "No users.\n", "null\n", ""},
      {"null", 0, "No users.\n", "null\n", ""},
      {R"({"total":1,"items":[{"username":"a","x":null}]})", 0, "",
       "[\n  {\n    \"username\": \"a\",\n    \"x\": null\n  }\n]\n", ""},
      {R"([{"username":"a"}])", 1, "", "", malformed},
      {"not json", 1, "", "", malformed},
      {"", 1, "", "", malformed},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("GET", "/api/v1/users", fake::Reply{200, c.answer});
    for (bool json : {false, true}) {
      const fake::Result r = e.run(json ? Args{"users", "--json"} : Args{"users"});
      EXPECT_EQ(r.status, c.status) << c.answer;
      // For failures only the start of the error line is compared, and the rest of the message is
      // not pinned down.
      if (!c.errPrefix.empty()) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
        continue;
      }
      EXPECT_EQ(r.err, "");
      if (json) {
        EXPECT_EQ(r.out, c.json) << c.answer;
      } else if (!c.out.empty()) {
        EXPECT_EQ(r.out, c.out) << c.answer;
      }
    }
  }
}

// The new email is sent exactly as given, surrounding blanks included. The extra word is ignored,
// --json leaves the confirmation line unchanged, and a non-JSON answer body still gives status 0.
TEST(Users, UpdateEmailAndDelete) {
  Env e;
  e.p.on("PUT", "/api/v1/users/alice/email", fake::Reply{200, "not read"});
  fake::Result r = e.run({"users", "update-email", "alice", " a@b.example ", "extra", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Email updated for user 'alice':  a@b.example \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e.p.last().method, "PUT");
  EXPECT_EQ(e.p.last().body, R"({"email":" a@b.example "})");

  // A 204 with an empty body counts as success, and the trailing word is ignored.
  e.p.on("DELETE", "/api/v1/users/bob", fake::Reply{204, ""});
  r = e.run({"users", "delete", "bob", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "User deleted: bob\n");
  EXPECT_EQ(e.p.last().method, "DELETE");
  EXPECT_EQ(e.p.last().target, "/api/v1/users/bob");

  // No route is scripted for carol, so the fake platform answers 404 and its own message follows
  // the "HTTP 404:" prefix.
  for (const Args& args : {Args{"users", "update-email", "carol", "c@x"}, Args{"users", "delete", "carol"}}) {
    r = e.run(args);  // unscripted: 404
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: HTTP 404: no route for ", 0), 0u) << r.err;
  }
  // For a non-2xx answer, the error line takes its message from the JSON detail member.
  e.p.json("GET", "/api/v1/users", 503, R"({"detail":"db down"})");
  r = e.run({"users"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: HTTP 503: db down\n");
}

// Missing arguments give the usage line. Subcommand matching is case-sensitive, so "List",
// "--help" and an empty word are all unknown and followed by the list of valid subcommands.
TEST(Users, UsageAndUnknownWordsSendNothing) {
  const std::string unknown = "\nAvailable: list, update-email, delete\n";
  fake::expectRefusals(Env(), {
      {{"users", "delete"}, "Usage: pelkin users delete <username>\n"},
      {{"users", "update-email", "alice"}, "Usage: pelkin users update-email <username> <new-email>\n"},
      {{"users", "List"}, "Unknown users subcommand: List" + unknown},
      {{"users", "--help"}, "Unknown users subcommand: --help" + unknown},
      {{"users", ""}, "Unknown users subcommand: " + unknown},
  });
}

}  // namespace
