// departments (alias depts): list, get, members, create.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Shared by every create refusal, whether --name is absent, has no following word, is empty, or is
// written as --name=value.
const std::string kCreateUsage = "Usage: pelkin departments create --name <name> [--cost-center <cc>]\n";

// "depts" is an alias for "departments". A bare get or members needs an id. An unknown subcommand
// is named in the error.
TEST(Departments, UsageErrorsSendNothing) {
  fake::expectRefusals(Env(), {
      {{"departments"}, "Usage: pelkin departments <list|get|create|members> [args]\n"},
      {{"depts", "get"}, "Usage: pelkin departments get <id>\n"},
      {{"departments", "members"}, "Usage: pelkin departments members <id>\n"},
      {{"departments", "delete", "d1"}, "Unknown departments subcommand: delete\n"},
      {{"departments", "create"}, kCreateUsage},
      {{"departments", "create", "--name"}, kCreateUsage},
      {{"departments", "create", "--name", "", "--cost-center", "cc"}, kCreateUsage},
      {{"departments", "create", "--name=Research"}, kCreateUsage},
  });
}

TEST(Departments, ListTable) {
  Env e;
  // The rows cover a full object, an empty cost_center, a missing namespace, a numeric cost_center
  // and a null member_count, plus a null entry.
  e.p.json("GET", "/api/v1/departments", 200, R"({"departments":[
    {"id":"d1","name":"Research","namespace":"ml","cost_center":"CC-1","member_count":3},
    {"name":"Ops","namespace":"ops","cost_center":""},
    {"name":"Sales","member_count":null,"cost_center":7},
    null
  ]})");
  // "ls" works as list and the trailing word is ignored.
  const fake::Result r = e.run({"depts", "ls", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // An empty cost_center prints "—", a missing namespace prints blank, and a missing or null
  // member_count prints <nil>. The numeric cost_center prints as 7. Unlike the cost report, the
  // null entry still gets a line: blank name and namespace, "—" and <nil>.
  EXPECT_EQ(r.out,
            "NAME      NAMESPACE  COST CENTRE  MEMBERS\n"
            "Research  ml         CC-1         3\n"
            "Ops       ops        \u2014            <nil>\n"
            "Sales                7            <nil>\n"
            "                     \u2014            <nil>\n");
  // The extra word is not added to the path.
  EXPECT_EQ(e.p.last().target, "/api/v1/departments");
}

TEST(Departments, ListAndMembersDecoding) {
  // Printed when the list is empty, null or absent. A response keyed "items" instead of
  // "departments" also falls here.
  const std::string noDepts =
      "No departments defined.\n"
      "  Every cost in a chargeback report will show as (unattributed) until\n"
      "  departments exist and callers are assigned to them.\n";
  const std::string noMembers = "No members. Costs for this department will be empty.\n";
  struct Case {
    std::string path;
    Args args;
    std::string answer;
    std::string out;
  };
  // When "departments" is an object, or an array holding an array, the raw body is echoed instead
  // of a table. Non-JSON text is echoed with the ESC byte escaped as \x1b. For members, an empty
  // or absent "items" gives the no-members note. A non-object item, or a top-level array, is
  // echoed raw.
  const std::vector<Case> cases = {
      {"/api/v1/departments", {"departments", "list"}, R"({"departments":[]})", noDepts},
      {"/api/v1/departments", {"departments", "list"}, "null", noDepts},
      {"/api/v1/departments", {"departments", "list"}, R"({"items":[{"name":"x"}]})", noDepts},
      {"/api/v1/departments", {"departments", "list"}, R"({"departments":{}})", "{\"departments\":{}}\n"},
      {"/api/v1/departments", {"departments", "list"}, R"({"departments":[[]]})", "{\"departments\":[[]]}\n"},
      {"/api/v1/departments", {"departments", "list"}, "oops\x1b[0m", "oops\\x1b[0m\n"},
      {"/api/v1/departments/d1/members", {"departments", "members", "d1"}, R"({"items":[]})", noMembers},
      {"/api/v1/departments/d1/members", {"departments", "members", "d1"}, R"({})", noMembers},
      {"/api/v1/departments/d1/members", {"departments", "members", "d1"}, R"({"items":[1]})", "{\"items\":[1]}\n"},
      {"/api/v1/departments/d1/members", {"departments", "members", "d1"}, "[]", "[]\n"},
  };
  // A fresh session per case, so each path has only this case's answer.
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", c.path, 200, c.answer);
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
  }
}

TEST(Departments, MembersTable) {
  Env e;
  // Covers a closed range, an empty end, a null end with no start, and a null entry.
  e.p.json("GET", "/api/v1/departments/d1/members", 200, R"({"items":[
    {"subject":"alice","effective_from":"2025-01-01","effective_to":"2025-03-01"},
    {"subject":"ci_bot","effective_from":"2025-02-01","effective_to":""},
    {"subject":"bob","effective_to":null},
    null
  ]})");
  const fake::Result r = e.run({"departments", "members", "d1", "extra"});
  EXPECT_EQ(r.status, 0);
  // Both an empty and a null effective_to show "(current)", and a missing effective_from is blank.
  // The null entry prints a line with only "(current)".
  EXPECT_EQ(r.out,
            "SUBJECT  FROM        TO\n"
            "alice    2025-01-01  2025-03-01\n"
            "ci_bot   2025-02-01  (current)\n"
            "bob                  (current)\n"
            "                     (current)\n");
}

TEST(Departments, GetAndJson) {
  Env e;
  e.p.json("GET", "/api/v1/departments/d1", 200, R"({"name":"R","id":"d1"})");
  // Words after the id are ignored.
  fake::Result r = e.run({"departments", "get", "d1", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"name\":\"R\",\"id\":\"d1\"}\n");  // as the server sent it
  // With --json the same body is re-indented and its keys sorted, so id now precedes name.
  r = e.run({"departments", "get", "d1", "--json"});
  EXPECT_EQ(r.out, "{\n  \"id\": \"d1\",\n  \"name\": \"R\"\n}\n");

  // An empty 200 body prints a bare newline, or "null" under --json.
  e.p.on("GET", "/api/v1/departments/d2", fake::Reply{200, ""});
  r = e.run({"departments", "get", "d2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n");
  r = e.run({"departments", "get", "d2", "--json"});
  EXPECT_EQ(r.out, "null\n");

  e.p.json("GET", "/api/v1/departments", 200, R"({"departments":[],"total":0})");
  r = e.run({"--json", "departments", "list"});
  EXPECT_EQ(r.out, "{\n  \"departments\": [],\n  \"total\": 0\n}\n");
  // A non-list "items" is still pretty-printed as is under --json; no table check applies.
  e.p.json("GET", "/api/v1/departments/d1/members", 200, R"({"items":"x"})");
  r = e.run({"departments", "members", "d1", "--json"});
  EXPECT_EQ(r.out, "{\n  \"items\": \"x\"\n}\n");
}

TEST(Departments, Create) {
  struct Case {
    Args words;
    std::string body;
    std::string name;
  };
  // The body's keys are sorted. --cost-centre and --cost-center set the same field and the last
  // one wins: b in the third case, a in the fourth. A trailing stray word is ignored.
  const std::vector<Case> cases = {
      {{"--name", "Research"}, R"({"name":"Research"})", "Research"},
      {{"--name", "R", "--cost-centre", "CC-9"}, R"({"cost_center":"CC-9","name":"R"})", "R"},
      {{"--cost-center", "a", "--name", "R", "--cost-centre", "b", "x"}, R"({"cost_center":"b","name":"R"})", "R"},
      {{"--cost-centre", "b", "--cost-center", "a", "--name", "R"}, R"({"cost_center":"a","name":"R"})", "R"},
      // "--cost-center" is taken as the name.
      {{"--name", "--cost-center", "cc"}, R"({"name":"--cost-center"})", "--cost-center"},
  };
  for (const Case& c : cases) {
    Env e;
    // The answer's id is not shown; the confirmation uses the --name value.
    e.p.json("POST", "/api/v1/departments", 201, R"({"id":"d9"})");
    Args args = {"departments", "create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // --json after the options does not change create's confirmation line.
    args.push_back("--json");
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "Department created: " + c.name + "\n");
    EXPECT_EQ(e.p.last().method, "POST");
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

TEST(Departments, RequestErrors) {
  Env e;
  // Each route fails with a different status and message field, so each error line can be traced
  // to its command.
  e.p.json("GET", "/api/v1/departments", 500, R"({"error":"boom"})");
  e.p.json("GET", "/api/v1/departments/d1", 404, R"({"error":"no such department"})");
  e.p.json("GET", "/api/v1/departments/d1/members", 403, R"({"detail":"forbidden"})");
  e.p.json("POST", "/api/v1/departments", 409, R"({"error":"exists"})");
  // The message comes from "error" or, failing that, "detail". --json does not change how a
  // failure is reported.
  fake::expectFailures(e, {
      {{"departments", "list"}, "", "Error: HTTP 500: boom\n"},
      {{"departments", "get", "d1", "--json"}, "", "Error: HTTP 404: no such department\n"},
      {{"departments", "members", "d1"}, "", "Error: HTTP 403: forbidden\n"},
      {{"departments", "create", "--name", "R"}, "", "Error: HTTP 409: exists\n"},
  });
}

}  // namespace
