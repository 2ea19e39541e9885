// inventory: list with its pipeline gate, probe, approve / reject / quarantine.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Base path of the tool list; a query such as "?status=pending" is appended to it, so each test's
// registered answer matches only the exact target the command is expected to request.
const char* const kTools = "/api/v1/inventory/tools";

// Review hints printed after a table that has rows; the empty-list message is printed without
// them.
const std::string kHints =
    "\n"
    "  approve <id>     accept the observed definition as the new baseline\n"
    "  reject <id>      refuse it\n"
    "  quarantine <id>  block the tool outright\n";

// The drift verdict on standard error; each expected error adds a blank line before it, which
// keeps it apart from the table when both streams share one terminal.
const std::string kDriftLines =
    "FAIL: 1 approved tool definition(s) have DRIFTED.\n"
    "  A tool you vetted is no longer what you vetted.\n";

TEST(Inventory, UsageTexts) {
  // Each pair is an argument list and its expected text; "inv" reaches the same subcommands as
  // "inventory", and the subcommand is matched by case, so "Approve" is unknown.
  fake::expectRefusals(Env(), {
      {{"inventory"},
       "Usage: pelkin inventory <list|probe|approve|reject|quarantine> [args]\n"
       "\n"
       "  list       tools awaiting review (pending + drifted by default)\n"
       "  probe      force a drift probe for one server, now\n"
       "  approve    accept the observed definition as the new baseline\n"
       "  reject     refuse the observed definition\n"
       "  quarantine kill switch \u2014 block the tool outright\n"},
      {{"inv", "Approve", "x"}, "Unknown inventory subcommand: Approve\n"},
      {{"inv", "probe"}, "Usage: pelkin inventory probe <namespace>/<server>\n"},
      {{"inv", "approve"}, "Usage: pelkin inventory approve <tool-id>\n  Find ids with: pelkin inventory list\n"},
      {{"inv", "reject"}, "Usage: pelkin inventory reject <tool-id>\n  Find ids with: pelkin inventory list\n"},
      {{"inventory", "quarantine"},
       "Usage: pelkin inventory quarantine <tool-id>\n  Find ids with: pelkin inventory list\n"},
  });
}

// ---- list -------------------------------------------------------------------------

TEST(InventoryList, OptionWords) {
  // Words put after "inventory ls" and the query the request should carry.
  struct Case {
    Args words;
    std::string query;
  };
  // The last of "--status X" and "--drifted" wins; a bare "--status" adds no query, and the
  // "--status=pending" form is not read as a filter.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"--status", "pending"}, "?status=pending"},
      {{"--drifted"}, "?status=drifted"},
      {{"--status", "pending", "--drifted"}, "?status=drifted"},
      {{"--drifted", "--status", "pending"}, "?status=pending"},
      {{"--status"}, ""},
      {{"--status=pending", "stray"}, ""},
      // The word after "--status" is the filter, whatever it is: no gate.
      {{"--status", "--fail-on-drift"}, "?status=--fail-on-drift"},
  };
  for (const Case& c : cases) {
    Env e;
    const std::string target = kTools + c.query;
    // The answer holds a drifted item, yet every case expects exit 0: no case here asks for a
    // gate, and in the last case "--fail-on-drift" is taken as the status value.
    e.p.json("GET", target, 200, R"({"items":[{"status":"drifted","id":"t1"}]})");
    Args args = {"inventory", "ls"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.err, "") << target;
    EXPECT_EQ(e.p.last().target, target);
  }
}

TEST(InventoryList, Table) {
  Env e;
  // The key "Items" is read whatever its case, and items win over "tools", so "not shown" never
  // prints; a null element gives an empty row, and non-string values print as text (true, 42, 1e6
  // as 1e+06).
  e.p.json("GET", kTools, 200, R"({"Items":[
    {"status":"pending","server_name":"weather","tool_name":"get_forecast","id":"td-1"},
    {"status":"drifted","server_name":"crm","tool_name":"lookup\u001b[31m","id":42},
    null,
    {"status":true,"id":1e6,"tool_name":null}
  ],"tools":[{"status":"pending","id":"not shown"}],"next":"x"})");
  const fake::Result r = e.run({"inventory", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Each column is as wide as its longest value plus two spaces, including the escaped text:
  // "lookup\x1b[31m" is 14 characters, so TOOL is padded to 16. The null row is 9+9+16 = 34 spaces
  // with an empty ID.
  EXPECT_EQ(r.out,
            "STATUS   SERVER   TOOL            ID\n"
            "pending  weather  get_forecast    td-1\n"
            "drifted  crm      lookup\\x1b[31m  42\n"
            "                                  \n"
            "true                              1e+06\n" +
                kHints);
}

// An empty or null list prints one message and exits 0 even with a gate, since there is nothing to
// count; shapes the table cannot read are printed raw, with control bytes such as ESC escaped but
// newline and tab kept.
TEST(InventoryList, EmptyAndUnreadableAnswers) {
  struct Case {
    std::string answer;
    Args words;
    std::string out;
  };
  const std::string nothing = "Nothing awaiting review \u2014 no pending or drifted tool definitions.\n";
  const std::vector<Case> cases = {
      {R"({"items":[]})", {}, nothing},
      {"null", {"--fail-on-pending"}, nothing},
      {R"({"items":null,"tools":[]})", {"--fail-on-pending", "--fail-on-drift"}, nothing},
      {R"({})", {"--status", "a\"b"}, "No tool definitions with status \"a\\\"b\".\n"},
      // What the table cannot read is printed as it came.
      {R"([{"status":"drifted"}])", {}, "[{\"status\":\"drifted\"}]\n"},
      {R"({"items":["drifted"]})", {}, "{\"items\":[\"drifted\"]}\n"},
      {R"({"tools":{"status":"drifted"}})", {}, "{\"tools\":{\"status\":\"drifted\"}}\n"},
      {"oops\n\tline\x1b[2J", {}, "oops\n\tline\\x1b[2J\n"},
  };
  for (const Case& c : cases) {
    Env e;
    // Only the "--status a\"b" case expects a query; the quote is percent-encoded as %22. The
    // third case also has two words, but its first is a gate flag.
    e.p.on("GET", kTools + std::string(c.words.size() == 2 && c.words[0] == "--status" ? "?status=a%22b" : ""),
           fake::Reply{200, c.answer});
    Args args = {"inventory", "list"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
  }
}

TEST(InventoryList, JsonMode) {
  struct Case {
    std::string answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"items":[{"status":"pending","id":2.0}]})", "{\n  \"items\": [\n    {\n      \"id\": 2,\n      \"status\": \"pending\"\n    }\n  ]\n}\n"},
      {R"([{"status":"drifted"}])", "[\n  {\n    \"status\": \"drifted\"\n  }\n]\n"},
      {"not json", "null\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("GET", kTools, fake::Reply{200, c.answer});
    const fake::Result r = e.run({"inventory", "list", "--json"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A failed request exits 1, not the gate's 2, prints nothing on standard output, and takes its
// message from the answer's "error" field.
TEST(InventoryList, RequestError) {
  Env e;
  e.p.json("GET", kTools, 401, R"({"error":"token expired"})");
  const fake::Result r = e.run({"inventory", "list", "--fail-on-drift"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 401: token expired\n");
}

// ---- the gate ---------------------------------------------------------------------

TEST(InventoryGate, FailsExactlyWhenAskedAndFound) {
  const std::string drifted = R"({"status":"drifted","id":"d"})";
  const std::string pending = R"({"status":"pending","id":"p"})";
  struct Case {
    std::string name;
    std::string answer;
    Args flags;
    int status;
    std::string err;
  };
  // A gate only trips for its own status, matched by case ("Drifted" counts for neither), and only
  // what trips is reported, drift before pending; counts are items, e.g. two pending give "2 tool
  // definition(s)". Items take precedence over tools unless items is empty, as in the last case,
  // where the upper-case "TOOLS" is read.
  const std::vector<Case> cases = {
      {"drift", "{\"items\":[" + drifted + "]}", {"--fail-on-drift"}, 2, "\n" + kDriftLines},
      {"no flags", "{\"items\":[" + drifted + "," + pending + "]}", {}, 0, ""},
      {"pending only, drift gate", "{\"items\":[" + pending + "]}", {"--fail-on-drift"}, 0, ""},
      {"pending gate", "{\"items\":[" + pending + "," + pending + "]}", {"--fail-on-pending"}, 2,
       "\nFAIL: 2 tool definition(s) are PENDING review.\n"},
      {"both", "{\"items\":[" + pending + "," + drifted + "]}", {"--fail-on-pending", "--fail-on-drift"}, 2,
       "\n" + kDriftLines + "FAIL: 1 tool definition(s) are PENDING review.\n"},
      {"only what trips is said", "{\"items\":[" + drifted + "]}", {"--fail-on-pending", "--fail-on-drift"}, 2,
       "\n" + kDriftLines},
      {"case counts", R"({"items":[{"status":"Drifted"},{"status":"PENDING"}]})",
       {"--fail-on-drift", "--fail-on-pending"}, 0, ""},
      {"items before tools", "{\"items\":[" + pending + "],\"tools\":[" + drifted + "]}", {"--fail-on-drift"}, 0, ""},
      {"tools when no items", "{\"items\":[],\"TOOLS\":[" + drifted + "]}", {"--fail-on-drift"}, 2, "\n" + kDriftLines},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", kTools, 200, c.answer);
    Args args = {"inventory", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    fake::Result r = e.run(args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // rfind at position 0 checks that the output starts with the table header.
    EXPECT_EQ(r.out.rfind("STATUS", 0), 0u) << c.name;  // the table is shown either way

    // The same verdict in JSON mode.
    args.push_back("--json");
    // The same session and answer are run again with "--json" added, so the verdict is compared
    // with table mode on identical data.
    r = e.run(args);
    EXPECT_EQ(r.status, c.status) << c.name << " --json";
    EXPECT_EQ(r.err, c.err) << c.name << " --json";
    EXPECT_EQ(r.out.rfind("{\n", 0), 0u) << c.name;
  }
}

// A gate that cannot see the inventory must not pass: what the command
// prints stays as without the gate, then one line says why, and status 1.
TEST(InventoryGate, AnAnswerItCannotReadFails) {
  struct Case {
    std::string name;
    std::string answer;
    std::string out;      // in table mode
    std::string jsonOut;  // with --json
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an HTML page", "<html>down for maintenance</html>", "<html>down for maintenance</html>\n", "null\n",
       "invalid JSON: unexpected character, missing or extra comma, brace or bracket, or data after the value"},
      {"an empty answer", "", "\n", "null\n", "unexpected end of JSON input"},
      {"a top-level array", R"([{"status":"drifted"}])", "[{\"status\":\"drifted\"}]\n",
       "[\n  {\n    \"status\": \"drifted\"\n  }\n]\n", "json: cannot decode array into a tool list"},
      {"an element that is not an object", R"({"items":[{"status":"drifted"},"drifted"]})",
       "{\"items\":[{\"status\":\"drifted\"},\"drifted\"]}\n",
       "{\n  \"items\": [\n    {\n      \"status\": \"drifted\"\n    },\n    \"drifted\"\n  ]\n}\n",
       "json: cannot decode string into an element of field \"items\""},
  };
  for (const Case& c : cases) {
    // In every flag set the gate flag comes last, so pop_back below removes the gate and keeps
    // "--json"; flags[0] picks the JSON expectation.
    for (const Args& flags : {Args{"--fail-on-drift"}, Args{"--fail-on-pending"}, Args{"--json", "--fail-on-drift"}}) {
      SCOPED_TRACE(c.name + " " + flags[0]);
      Env e;
      e.p.on("GET", kTools, fake::Reply{200, c.answer});
      Args args = {"inventory", "list"};
      args.insert(args.end(), flags.begin(), flags.end());
      fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, flags[0] == "--json" ? c.jsonOut : c.out);
      // The reason names the stage that failed: an empty body is an early end of input, while a
      // top-level array is valid JSON that is not a tool list, so the JSON printer still shows it.
      EXPECT_EQ(r.err, "Error: the gate could not read the tool list: " + c.reason + "\n");
      // Without a gate, nothing changes.
      args.pop_back();
      r = e.run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

// With 2>&1, the table and hints are written before the blank line and the drift verdict, and the
// shell echoes the exit status 2 last.
TEST(InventoryGate, ReasonsFollowTheTableWhenBothStreamsMeet) {
  Env e;
  e.p.json("GET", kTools, 200, R"({"items":[{"status":"drifted","server_name":"s","tool_name":"t","id":"d"}]})");
  const fake::Result r =
      e.sb.runProgram("/bin/sh", {"-c", "\"$0\" inventory list --fail-on-drift 2>&1; echo \"status $?\"", PELKIN_BIN});
  EXPECT_EQ(r.out,
            "STATUS   SERVER  TOOL  ID\n"
            "drifted  s       t     d\n" +
                kHints + "\n" + kDriftLines + "status 2\n");
}

// ---- probe ------------------------------------------------------------------------

TEST(InventoryProbe, SplitsTheTargetAtTheFirstSlash) {
  struct Case {
    std::string target;
    std::string path;
  };
  // Only the first slash splits the target: "ns/a/b" keeps "a/b" as the server, slash included, in
  // the probe path.
  const std::vector<Case> cases = {
      {"mcp-prod/weather", "/api/v1/drift/servers/mcp-prod/weather/probe-now"},
      {"ns/a/b", "/api/v1/drift/servers/ns/a/b/probe-now"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", c.path, 202, R"({"queued":true})");
    // Extra words after the target are ignored; the probe is a POST with an empty JSON object as
    // its body.
    fake::Result r = e.run({"inventory", "probe", c.target, "ignored"});
    EXPECT_EQ(r.status, 0) << c.target;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Probe requested for " + c.target +
                         ".\n  Results land asynchronously \u2014 re-run `pelkin inventory list` to see them.\n");
    EXPECT_EQ(e.p.last().method, "POST");
    EXPECT_EQ(e.p.last().target, c.path);
    EXPECT_EQ(e.p.last().body, "{}");

    r = e.run({"inventory", "probe", c.target, "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n  \"queued\": true\n}\n");
  }
}

TEST(InventoryProbe, Errors) {
  Env e;
  const std::string expected = "Error: expected <namespace>/<server>, e.g. mcp-prod/weather\n";
  const std::string emptyPiece = "Error: <server> is empty\n";
  // "mcp-prod/" (empty server) and "" fail the form check, but "ns//" has a server "/" whose
  // pieces are empty, which gets its own message.
  fake::expectRefusals(e, {
      {{"weather"}, "", expected},
      {{"/weather"}, "", expected},
      {{"mcp-prod/"}, "", expected},
      {{""}, "", expected},
      // An empty piece of the server part would name another resource.
      {{"ns//"}, "", emptyPiece},
      {{"ns/a/"}, "", emptyPiece},
      {{"ns/a//b"}, "", emptyPiece},
      {{"ns//b"}, "", emptyPiece},
  }, {"inventory", "probe"});

  // A 404 from the probe exits 1 with the answer's error and no standard output.
  e.p.json("POST", "/api/v1/drift/servers/ns/s/probe-now", 404, R"({"error":"no such server"})");
  const fake::Result r = e.run({"inventory", "probe", "ns/s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 404: no such server\n");

  // An answer that is not JSON prints as null in JSON mode.
  e.p.on("POST", "/api/v1/drift/servers/ns/s/probe-now", fake::Reply{200, "accepted"});
  EXPECT_EQ(e.run({"inventory", "probe", "ns/s", "--json"}).out, "null\n");
}

// ---- approve / reject / quarantine -------------------------------------------------------

TEST(InventoryActions, SendTheVerbAndConfirm) {
  struct Case {
    std::string verb;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"approve", "Tool td-9 accepted as the new baseline.\n"},
      {"reject", "Tool td-9 rejected.\n"},
      {"quarantine",
       "Tool td-9 QUARANTINED \u2014 the tool is blocked estate-wide.\n"
       "  Every caller reaching this tool is now refused, in every namespace.\n"},
  };
  for (const Case& c : cases) {
    Env e;
    const std::string path = "/api/v1/inventory/tools/td-9/" + c.verb;
    // The answer is not read: even one that is not JSON confirms.
    e.p.on("POST", path, fake::Reply{200, "not json"});
    // Both the "inventory" and "inv" forms, one with an extra word and one with "--json", expect
    // the same confirmation text, so JSON mode does not change it.
    for (const Args& args : {Args{"inventory", c.verb, "td-9", "ignored"}, Args{"inv", c.verb, "td-9", "--json"}}) {
      const fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 0) << c.verb;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(e.p.last().target, path);
      EXPECT_EQ(e.p.last().body, "{}");
    }
    // The later registration for the same path is what the next run receives, as the expected 409
    // shows; a refused action exits 1 and prints only the error.
    e.p.json("POST", path, 409, R"({"error":"already decided"})");
    const fake::Result r = e.run({"inventory", c.verb, "td-9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: HTTP 409: already decided\n");
  }
}

}  // namespace
