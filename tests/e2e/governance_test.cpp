// governance (list, evaluate, export) and audit.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// ---- the governance group word -------------------------------------------------

TEST(Governance, GroupWordsAndTheirUsage) {
  Env e;
  fake::expectRefusals(e, {
      {{"gov"}, "Usage: pelkin governance <list|evaluate|export>\n"},
      {{"governance"}, "Usage: pelkin governance <list|evaluate|export>\n"},
      {{"governance", "delete"}, "Unknown governance command: delete\n"},
      {{"gov", "List"}, "Unknown governance command: List\n"},
      {{"governance", "evaluate"}, "Usage: pelkin governance evaluate <spec-file.json> [--namespace <ns>]\n"},
      {{"gov", "eval"}, "Usage: pelkin governance evaluate <spec-file.json> [--namespace <ns>]\n"},
  });

  // Words after "list" are ignored.
  e.p.json("GET", "/api/v1/governance/policies", 200, R"({"items":[]})");
  for (const Args& args : {Args{"governance", "ls", "extra"}, Args{"gov", "list"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No governance policies.\n");
  }
}

// ---- governance list ---------------------------------------------------------------

TEST(GovernanceList, Table) {
  Env e;
  e.p.json("GET", "/api/v1/governance/policies", 200, R"({"items":[
    {"name":"no-latest","enabled":true,"is_template":true,"rules":[{},{},{}],"applies_to_namespaces":["mcp-prod","mcp-dev"]},
    {"name":"odd","enabled":"true","is_template":"yes","rules":{"a":1},"applies_to_namespaces":["a",7,null,"b"]},
    {"name":"bare","enabled":false,"applies_to_namespaces":[]},
    null
  ]})");
  const fake::Result r = e.run({"governance", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "NAME       ENABLED  TEMPLATE  RULES  NAMESPACES\n"
            "no-latest  \u2713        yes       3      mcp-prod,mcp-dev\n"
            "odd        \u2717                  0      a,,,b\n"
            "bare       \u2717                  0      \n"
            "           \u2717                  0      \n");
  EXPECT_EQ(e.p.last().method, "GET");
  EXPECT_EQ(e.p.last().target, "/api/v1/governance/policies");
}

// list and audit share the answer rules: "--json" prints the item list
// before the empty test; an answer that is not an object is an error.
TEST(GovernanceList, AndAuditJsonEmptyAndMalformed) {
  struct Command {
    Args args;
    std::string target;
    std::string empty;
  };
  const std::vector<Command> commands = {
      {{"governance", "list"}, "/api/v1/governance/policies", "No governance policies.\n"},
      {{"audit"}, "/api/v1/audit", "No audit events.\n"},
  };
  struct Case {
    std::string answer;
    bool json;
    std::string out;  // "" means the command's empty text
  };
  const std::vector<Case> cases = {
      {R"({"items":[]})", false, ""},
      {R"({"items":"x"})", false, ""},
      {"null", false, ""},
      {R"({"items":[]})", true, "[]\n"},
      {R"({})", true, "null\n"},
      {R"({"items":[{"b":1.0,"a":"<x>"}],"total":1})", true, "[\n  {\n    \"a\": \"\\u003cx\\u003e\",\n    \"b\": 1\n  }\n]\n"},
  };
  for (const Command& cmd : commands) {
    for (const Case& c : cases) {
      Env e;
      e.p.json("GET", cmd.target, 200, c.answer);
      Args args = cmd.args;
      if (c.json) args.push_back("--json");
      const fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 0) << c.answer;
      EXPECT_EQ(r.out, c.out.empty() ? cmd.empty : c.out) << c.answer;
      EXPECT_EQ(r.err, "");
    }
    for (const std::string answer : {"[]", "not json", R"("text")"}) {
      Env e;
      e.p.json("GET", cmd.target, 200, answer);
      const fake::Result r = e.run(cmd.args);
      EXPECT_EQ(r.status, 1) << answer;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("Error: malformed response: ", 0), 0u) << r.err;
    }
    Env e;
    e.p.json("GET", cmd.target, 403, R"({"error":"forbidden"})");
    const fake::Result r = e.run(cmd.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: HTTP 403: forbidden\n");
  }
}

// ---- governance evaluate -------------------------------------------------------------

TEST(GovernanceEvaluate, SendsTheDecodedSpecAndTheNamespace) {
  struct Case {
    std::string spec;
    Args words;  // after the file name
    std::string body;
  };
  const std::vector<Case> cases = {
      {"{\n  \"z\": 1.50,\n  \"a\": [1e2, \"x\"]\n}\n", {}, R"({"spec":{"a":[100,"x"],"z":1.5}})"},
      {"null", {"--namespace", "mcp-prod"}, R"({"namespace":"mcp-prod","spec":null})"},
      {"[true]", {"--namespace", "a", "other", "--namespace", "-b"}, R"({"namespace":"-b","spec":[true]})"},
      {"\"s\"", {"--namespace=x", "--namespace"}, R"({"spec":"s"})"},
      {"7", {"--namespace", ""}, R"({"namespace":"","spec":7})"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", "/api/v1/governance/evaluate", 200, R"({"allowed":true})");
    e.sb.writeFile("spec.json", c.spec);
    Args args = {"governance", "evaluate", e.sb.path("spec.json")};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.out, "\u2713 ALLOWED\n");
    EXPECT_EQ(e.p.last().body, c.body);
  }

  // The first word is the file name, whatever it looks like.
  Env e;
  e.sb.writeFile(e.sb.cwd() + "/--namespace", "{}");
  e.p.json("POST", "/api/v1/governance/evaluate", 200, R"({"allowed":true})");
  const fake::Result r = e.run({"gov", "eval", "--namespace", "ns"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.p.last().body, R"({"spec":{}})");
}

TEST(GovernanceEvaluate, Verdicts) {
  const std::string blocked = R"({"allowed":false,
    "violations":[{"severity":"high","policy":"no-latest","field":"image_tag","message":"tag latest"},
                  {"severity":"\u00e9lev\u00e9e","policy":"p2","field":"f","message":"m"}, null],
    "warnings":[{"message":"hidden"}]})";
  struct Case {
    std::string answer;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {blocked, 1,
       "\u2717 BLOCKED\n"
       "\n"
       "SEVERITY  POLICY     FIELD      MESSAGE\n"
       "HIGH      no-latest  image_tag  tag latest\n"
       "\u00c9LEV\u00c9E    p2         f          m\n"
       "                                \n"},
      {R"({"allowed":true,"warnings":[{"message":"deprecated"},{"message":"x\u001b[2J"}]})", 0,
       "\u2713 ALLOWED\n\n  \u26a0 deprecated\n  \u26a0 x\\x1b[2J\n"},
      {R"({"allowed":true,"violations":[{"severity":"low","policy":"p","field":"f","message":"m"}]})", 0,
       "\u2713 ALLOWED\n\nSEVERITY  POLICY  FIELD  MESSAGE\nLOW       p       f      m\n"},
      {R"({"warnings":[]})", 1, "\u2717 BLOCKED\n"},
      {R"({"allowed":"true"})", 1, "\u2717 BLOCKED\n"},
      {"null", 1, "\u2717 BLOCKED\n"},
      {R"({"allowed":true,"violations":[],"warnings":"w"})", 0, "\u2713 ALLOWED\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.sb.writeFile("spec.json", "{}");
    e.p.json("POST", "/api/v1/governance/evaluate", 200, c.answer);
    fake::Result r = e.run({"governance", "evaluate", e.sb.path("spec.json")});
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;

    // "--json": the whole answer, and status 0 whatever the verdict.
    r = e.run({"governance", "evaluate", e.sb.path("spec.json"), "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out.rfind(c.answer == "null" ? "null\n" : "{\n", 0), 0u) << r.out;
  }
}

TEST(GovernanceEvaluate, ASpecThatCannotBeReadSendsNothing) {
  struct Case {
    std::string file;
    std::string content;  // not written when empty
    std::string errPrefix;
  };
  const std::vector<Case> cases = {
      {"missing.json", "", "Error reading file: open "},
      {"dir", "", "Error reading file: "},
      {"bad.json", "{\"a\":", "Error parsing JSON: "},
      {"two.json", "{} {}", "Error parsing JSON: "},
      {"bom.json", "\xEF\xBB\xBF{}", "Error parsing JSON: "},
      {"empty.json", " ", "Error parsing JSON: "},
  };
  for (const Case& c : cases) {
    Env e;
    if (!c.content.empty()) e.sb.writeFile(c.file, c.content);
    if (c.file == "dir") e.sb.writeFile("dir/inner", "");
    const fake::Result r = e.run({"governance", "evaluate", e.sb.path(c.file), "--namespace", "ns"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(e.p.requestCount(), 0u) << c.file;
  }
}

TEST(GovernanceEvaluate, RequestAndAnswerErrors) {
  Env e;
  e.sb.writeFile("spec.json", "{}");
  e.p.json("POST", "/api/v1/governance/evaluate", 422, R"({"detail":"bad spec"})");
  fake::Result r = e.run({"governance", "evaluate", e.sb.path("spec.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 422: bad spec\n");

  e.p.json("POST", "/api/v1/governance/evaluate", 200, "[true]");
  r = e.run({"governance", "evaluate", e.sb.path("spec.json"), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: malformed response: ", 0), 0u) << r.err;
}

// ---- governance export ----------------------------------------------------------------

const char* const kExportAnswer = R"({"policies":[{"name":"a&b","rules":[1.0,2.5e1]}],"version":1})";
const char* const kExportText =
    "{\n"
    "  \"policies\": [\n"
    "    {\n"
    "      \"name\": \"a\\u0026b\",\n"
    "      \"rules\": [\n"
    "        1,\n"
    "        25\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"version\": 1\n"
    "}";

TEST(GovernanceExport, ToStandardOutput) {
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  for (const Args& args : {Args{"governance", "export"}, Args{"gov", "export", "--json"}}) {
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kExportText) + "\n");
    EXPECT_EQ(r.err, "");
  }
  e.p.json("GET", "/api/v1/governance/export", 200, R"("just text")");
  EXPECT_EQ(e.run({"governance", "export"}).out, "\"just text\"\n");
}

// The shell pins the file-creation mask.
fake::Result exportTo(const Env& e, const std::string& file) {
  return e.sb.runProgram("/bin/sh", {"-c", "umask 022; exec \"$0\" governance export \"$1\" extra", PELKIN_BIN, file});
}

TEST(GovernanceExport, ToAFile) {
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string fresh = e.sb.path("fresh.json");
  fake::Result r = exportTo(e, fresh);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Exported to " + fresh + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e.sb.readFile(fresh), kExportText);
  EXPECT_EQ(e.sb.fileMode(fresh), 0644);

  // An existing file is truncated and keeps its mode.
  const std::string old = e.sb.path("old.json");
  e.sb.writeFile(old, std::string(4096, 'x'), 0600);
  r = exportTo(e, old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.sb.readFile(old), kExportText);
  EXPECT_EQ(e.sb.fileMode(old), 0600);

  // A link to a file not there yet: the file is created where it points.
  const std::string link = e.sb.path("link.json"), target = e.sb.path("target.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  r = exportTo(e, link);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Exported to " + link + "\n");
  EXPECT_EQ(e.sb.readFile(target), kExportText);
  EXPECT_EQ(e.sb.fileMode(target), 0644);
}

TEST(GovernanceExport, AFailureClaimsNothingAndKeepsTheFile) {
  // The answer is bad: an existing file is left as it was.
  struct Bad {
    int status;
    std::string answer;
    std::string err;
  };
  for (const Bad& b : {Bad{200, "{\"a\":", "Error: malformed response: "}, Bad{500, R"({"error":"down"})", "Error: HTTP 500: down\n"}}) {
    Env e;
    e.p.json("GET", "/api/v1/governance/export", b.status, b.answer);
    e.sb.writeFile("keep.json", "previous");
    const fake::Result r = exportTo(e, e.sb.path("keep.json"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(b.err, 0), 0u) << r.err;
    EXPECT_EQ(e.sb.readFile("keep.json"), "previous");
  }

  // The file cannot be written: its reason, status 1, no confirmation.
  struct Case {
    std::string file;
    std::string err;
  };
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  e.sb.writeFile("dir/inner", "");
  std::vector<Case> cases = {
      {e.sb.path("no/such/dir/x.json"), "Error writing file: open " + e.sb.path("no/such/dir/x.json") + ": no such file or directory\n"},
      {e.sb.path("dir"), "Error writing file: open " + e.sb.path("dir") + ": is a directory\n"},
  };
#if defined(__linux__)
  // Opens, then fails on the first write (a device only Linux has).
  cases.push_back({"/dev/full", "Error writing file: write /dev/full: no space left on device\n"});
#endif
  for (const Case& c : cases) {
    const fake::Result r = exportTo(e, c.file);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(e.sb.exists("no"));
}

// ---- audit ------------------------------------------------------------------------------

TEST(Audit, TheLimitGoesIntoTheQueryAsTyped) {
  struct Case {
    Args words;
    std::string target;
  };
  const std::vector<Case> cases = {
      {{}, "/api/v1/audit"},
      {{"20", "ignored"}, "/api/v1/audit?size=20"},
      {{"many"}, "/api/v1/audit?size=many"},
      {{""}, "/api/v1/audit?size="},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", c.target, 200, R"({"items":[]})");
    Args args = {"audit"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.target;
    EXPECT_EQ(r.out, "No audit events.\n");
    EXPECT_EQ(e.p.last().target, c.target);
  }
}

TEST(Audit, TableCutsTheDetailAtFiftyBytes) {
  const std::string fifty(50, 'd');
  const std::string fiftyOne(51, 'e');
  // "é" is two bytes; the 47th byte falls inside the 24th of them.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\u00e9";
  Env e;
  e.p.json("GET", "/api/v1/audit", 200,
           R"({"items":[
    {"occurred_at":"2026-01-02T03:04:05.123456Z","kind":"deploy","server_name":"weather","namespace":"mcp-prod","actor":"alice","detail":")" +
               fifty + R"("},
    {"occurred_at":"not a time","kind":"scale","detail":")" + fiftyOne + R"("},
    {"kind":"policy","detail":")" + accents + R"("},
    {"actor":7,"detail":"short"}
  ]})");
  const fake::Result r = e.run({"audit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string cutAccents = accents.substr(0, 47) + "...";
  EXPECT_EQ(r.out,
            "TIME                         EVENT   SERVER   NAMESPACE  ACTOR  DETAIL\n"
            "2026-01-02T03:04:05.123456Z  deploy  weather  mcp-prod   alice  " + fifty + "\n"
            "not a time                   scale                              " + std::string(47, 'e') + "...\n"
            "                             policy                             " + cutAccents + "\n"
            "                                                                short\n");
}

}  // namespace
