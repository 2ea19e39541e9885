// servers / list and the per-server commands: undeploy, scale, restart,
// logs, history, url.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

using Env = fake::Session;

// ---- servers / list --------------------------------------------------------

TEST(ServersList, TableRules) {
  Env e;
  // A missing server_type reads as internal, and missing replica counts print as 0, so the null
  // element still yields a row.
  e.p.json("GET", "/api/v1/servers", 200, R"([
    {"name":"weather","namespace":"mcp-prod","state":"Running","ready_replicas":2,"replicas":3,
     "image":"ghcr.io/x/weather","image_tag":"v1.2","gateway_url":"https://gw/weather"},
    {"name":"bare"},
    {"name":"gw","namespace":"ns","server_type":"internal","image_tag":"latest","gateway_url":"https://gw/gw"},
    {"name":"plain","image":"img","image_tag":""},
    {"name":"crm","namespace":"mcp-prod","server_type":"external","state":"Active","ready_replicas":1,"replicas":5,
     "image":"x","gateway_url":"https://gw/crm","endpoint_url":"https://vendor/mcp"},
    {"name":"odd","server_type":"External","replicas":1,"image":"i","image_tag":"latest","endpoint_url":"https://v"},
    null
  ])");
  // Only an exact 'external' type shows '-' for replicas and the endpoint_url as its target, so
  // 'External' is treated as internal. An empty or 'latest' tag is left off the image, and a
  // gateway_url follows after two spaces.
  const std::string table =
      "NAME     NAMESPACE  TYPE      STATE    REPLICAS  TARGET\n"
      "weather  mcp-prod   internal  Running  2/3       ghcr.io/x/weather:v1.2  https://gw/weather\n"
      "bare                internal           0/0       \n"
      "gw       ns         internal           0/0         https://gw/gw\n"
      "plain               internal           0/0       img\n"
      "crm      mcp-prod   external  Active   -         https://vendor/mcp\n"
      "odd                 External           0/1       i\n"
      "                    internal           0/0       \n";
  // 'list' is an alias of 'servers', and the extra words are ignored.
  for (const char* word : {"servers", "list"}) {
    const fake::Result r = e.run({word, "ignored", "words"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_EQ(r.out, table) << word;
  }
  const fake::Request req = e.p.last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/v1/servers");
  // The request carries the session's token as a Bearer header.
  EXPECT_EQ(req.header("Authorization"), "Bearer t");
}

TEST(ServersList, TextFromThePlatformCannotReachTheTerminalLive) {
  Env e;
  e.p.json("GET", "/api/v1/servers", 200,
           R"([{"name":"evil\u001b[2J","namespace":"ns","state":"Running\n\tforged\trow"}])");
  fake::Result r = e.run({"servers"});
  EXPECT_EQ(r.status, 0);
  // Control characters are printed as escapes, and the column width counts the escaped form: the
  // 11-character name plus two spaces sets NAME's width of 13.
  EXPECT_EQ(r.out,
            "NAME         NAMESPACE  TYPE      STATE                   REPLICAS  TARGET\n"
            "evil\\x1b[2J  ns         internal  Running\\n\\tforged\\trow  0/0       \n");
  // --json escapes them its own way and stays exact.
  r = e.run({"servers", "--json"});
  EXPECT_NE(r.out.find(R"("state": "Running\n\tforged\trow")"), std::string::npos) << r.out;

  // An error message that would set the clipboard, and a plain value line.
  e.p.json("GET", "/api/v1/servers/ns/w", 500, R"({"error":"boom\u001b]52;c;aGk=\u0007"})");
  r = e.run({"url", "ns", "w"});
  EXPECT_EQ(r.status, 1);
  // ESC and BEL in an error body are escaped as well, the latter as \a.
  EXPECT_EQ(r.err, "Error: HTTP 500: boom\\x1b]52;c;aGk=\\a\n");
  e.p.json("GET", "/api/v1/servers/ns/w", 200, R"({"gateway_url":"https://gw/\u009b31m"})");
  r = e.run({"url", "ns", "w"});
  EXPECT_EQ(r.out, "https://gw/\\u009b31m\n");
}

TEST(ServersList, JsonComesBeforeTheEmptyTest) {
  struct Case {
    std::string answer;
    bool json;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"[]", false, "No servers deployed.\n"},
      {"null", false, "No servers deployed.\n"},
      {"[]", true, "[]\n"},
      {"null", true, "null\n"},
      {R"([{"replicas":2,"name":"a<b"},null])", true,
       "[\n  {\n    \"name\": \"a\\u003cb\",\n    \"replicas\": 2\n  },\n  null\n]\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/servers", 200, c.answer);
    const fake::Result r = e.run(c.json ? Args{"servers", "--json"} : Args{"servers"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "") << c.answer;
  }
}

TEST(ServersList, Failures) {
  struct Case {
    int status;
    std::string answer;
    std::string errPrefix;
  };
  // Only an array whose elements are objects or null decodes: an object, a string element or
  // non-JSON fails, with or without --json.
  const std::vector<Case> cases = {
      {200, R"({"items":[]})", "Error: decode servers list: "},
      {200, R"([{"name":"a"},"b"])", "Error: decode servers list: "},
      {200, "not json", "Error: decode servers list: "},
      {500, R"({"error":"boom"})", "Error: HTTP 500: boom\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/servers", c.status, c.answer);
    for (const Args& args : {Args{"servers"}, Args{"servers", "--json"}}) {
      const fake::Result r = e.run(args);
      EXPECT_EQ(r.status, 1) << c.answer;
      EXPECT_EQ(r.out, "") << c.answer;
      // The decode error's detail after the prefix is not pinned; the check only requires that it
      // ends in a newline.
      EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
      EXPECT_EQ(r.err.back(), '\n');
    }
  }
}

// ---- per-server commands ----------------------------------------------------

TEST(ServerCommands, TooFewWordsPrintTheUsageLine) {
  // Each command needs all its positional words, and one word short prints only its usage line.
  fake::expectRefusals(Env(), {
      {{"undeploy", "ns"}, "Usage: pelkin undeploy <namespace> <name>\n"},
      {{"scale", "ns", "name"}, "Usage: pelkin scale <namespace> <name> <replicas>\n"},
      {{"restart"}, "Usage: pelkin restart <namespace> <name>\n"},
      {{"logs", "ns"}, "Usage: pelkin logs <namespace> <name>\n"},
      {{"history", "ns"}, "Usage: pelkin history <namespace> <name>\n"},
      {{"url"}, "Usage: pelkin url <namespace> <name>\n"},
  });
}

TEST(ServerCommands, ActionsSendTheirRequests) {
  struct Case {
    Args args;
    std::string method, target, body, out;
  };
  // Extra trailing words are ignored, scale sends the count as a JSON integer even when it is
  // negative, and undeploy and restart send an empty body.
  const std::vector<Case> cases = {
      {{"undeploy", "mcp-prod", "weather", "extra"}, "DELETE", "/api/v1/servers/mcp-prod/weather", "",
       "Undeploying mcp-prod/weather...\n\u2713 Server mcp-prod/weather undeployed\n"},
      // Each word stays in its own path segment; the texts show it as typed.
      {{"undeploy", "a/b", "c?x=1"}, "DELETE", "/api/v1/servers/a%2Fb/c%3Fx%3D1", "",
       "Undeploying a/b/c?x=1...\n\u2713 Server a/b/c?x=1 undeployed\n"},
      {{"scale", "mcp-prod", "weather", "3"}, "POST", "/api/v1/servers/mcp-prod/weather/scale", R"({"replicas":3})",
       "Scaling mcp-prod/weather to 3 replicas...\n\u2713 Scaled to 3 replicas\n"},
      {{"scale", "ns", "w", "-2"}, "POST", "/api/v1/servers/ns/w/scale", R"({"replicas":-2})",
       "Scaling ns/w to -2 replicas...\n\u2713 Scaled to -2 replicas\n"},
      {{"restart", "mcp-prod", "weather"}, "POST", "/api/v1/servers/mcp-prod/weather/restart", "",
       "Restarting mcp-prod/weather...\n\u2713 Restart initiated\n"},
  };
  for (const Case& c : cases) {
    Env e;
    // The answers are ignored, whatever they hold.
    e.p.on(c.method, c.target, fake::Reply{c.method == "DELETE" ? 204 : 200, "not json"});
    const fake::Result r = e.run(c.args);
    EXPECT_EQ(r.status, 0) << c.target;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Exactly one request is made per action, so nothing is fetched before the action itself.
    ASSERT_EQ(e.p.requestCount(), 1u);
    EXPECT_EQ(e.p.last().method, c.method);
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

TEST(ServerCommands, ProgressLineStaysWhenTheRequestFails) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"undeploy", "ns", "w"}, "Undeploying ns/w...\n"},
      {{"scale", "ns", "w", "0"}, "Scaling ns/w to 0 replicas...\n"},
      {{"restart", "ns", "w"}, "Restarting ns/w...\n"},
  };
  // The progress line is printed before the request, so it stays on stdout while the error goes to
  // stderr with exit 1.
  for (const auto& [args, progress] : cases) {
    Env e;  // nothing scripted: every request gets 404
    const fake::Result r = e.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, progress);
    EXPECT_EQ(r.err.rfind("Error: HTTP 404: no route for ", 0), 0u) << r.err;
  }
}

TEST(ServerCommands, ScaleRefusesACountThatIsNotAnInteger) {
  Env e;
  // '3.0' is rejected as not an integer before any request is sent.
  const fake::Result r = e.run({"scale", "ns", "w", "3.0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: invalid <replicas>: \"3.0\" is not an integer\n");
  EXPECT_EQ(e.p.requestCount(), 0u);
}

TEST(ServerCommands, Logs) {
  // Even with --json, logs prints text: an object's logs string plus a newline, an empty line when
  // that field is missing or not a string, and otherwise the raw body plus a newline.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"logs":"line 1\nline 2"})", "line 1\nline 2\n"},
      {R"({"logs":"ends\n"})", "ends\n\n"},
      {R"({"logs":42})", "\n"},
      {"null", "\n"},
      // Not a JSON object: shown as it came.
      {"plain text\n", "plain text\n\n"},
      {R"(["a"])", "[\"a\"]\n"},
  };
  for (const auto& [answer, out] : cases) {
    Env e;
    e.p.on("GET", "/api/v1/servers/mcp-prod/weather/logs", fake::Reply{200, answer});
    const fake::Result r = e.run({"logs", "mcp-prod", "weather", "--json"});
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, out) << answer;
    EXPECT_EQ(r.err, "");
  }
  // With nothing scripted, the fake answers 404 with 'no route for <method> <path>'.
  Env e;
  const fake::Result r = e.run({"logs", "ns", "w"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: HTTP 404: no route for GET /api/v1/servers/ns/w/logs\n");
}

TEST(ServerCommands, HistoryTable) {
  Env e;
  // d60 fits the detail limit of 60, while d61 is one over and is cut to 57 characters plus '...'.
  const std::string d60(60, 'x');
  const std::string d61 = std::string(57, 'y') + "zzzz";
  // A two-byte character across the cut: it is cut inside.
  const std::string split = std::string(56, 'a') + "\u00e9bbbb";
  // The split detail is 62 bytes: 56 'a', two bytes for é and four 'b'. Keeping 57 bytes leaves
  // the lone lead byte \xc3 before '...', so the limit counts bytes.
  e.p.json("GET", "/api/v1/servers/mcp-prod/weather/history", 200,
           R"({"items":[
             {"timestamp":"2024-05-01T10:00:00Z","kind":"deploy","actor":"alice","detail":"v1"},
             {"timestamp":"not a time","kind":"scale","actor":"bob","detail":")" + d60 + R"("},
             {"kind":"restart","detail":")" + d61 + R"("},
             7,
             {"actor":"c","detail":")" + split + R"("}
           ]})");
  const fake::Result r = e.run({"history", "mcp-prod", "weather"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Missing fields print empty, the non-object 7 still gives a blank row, and the timestamp is
  // shown as given rather than parsed.
  EXPECT_EQ(r.out,
            "TIME                  EVENT    ACTOR  DETAIL\n"
            "2024-05-01T10:00:00Z  deploy   alice  v1\n"
            "not a time            scale    bob    " + d60 + "\n"
            "                      restart         " + std::string(57, 'y') + "...\n"
            "                                      \n"
            "                               c      " + std::string(56, 'a') + "\xc3...\n");
}

TEST(ServerCommands, HistoryJsonAndEmpty) {
  struct Case {
    std::string answer;
    bool json;
    std::string out;
  };
  // Without --json, an empty, non-list or null items value prints the no-history line; with --json
  // only the items value is printed, or null when it is absent.
  const std::vector<Case> cases = {
      {R"({"items":[]})", false, "No deployment history.\n"},
      {R"({"items":"x"})", false, "No deployment history.\n"},
      {"null", false, "No deployment history.\n"},
      {R"({"items":[]})", true, "[]\n"},
      {R"({"other":1})", true, "null\n"},
      {R"({"items":[{"kind":"deploy","actor":"a"}]})", true,
       "[\n  {\n    \"actor\": \"a\",\n    \"kind\": \"deploy\"\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("GET", "/api/v1/servers/ns/w/history", 200, c.answer);
    // --json is accepted before the command name as well.
    const fake::Result r = e.run(c.json ? Args{"--json", "history", "ns", "w"} : Args{"history", "ns", "w"});
    EXPECT_EQ(r.status, 0) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    EXPECT_EQ(r.err, "");
  }
}

TEST(ServerCommands, HistoryAndUrlRefuseAnswersThatAreNotObjects) {
  // Both commands need a JSON object, so an array, bare text or an empty body fails with the
  // prefix shown.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"history", "/api/v1/servers/ns/w/history", "Error: malformed history response: "},
      {"url", "/api/v1/servers/ns/w", "Error: malformed response: "},
  };
  for (const auto& [command, target, prefix] : cases) {
    for (const std::string answer : {"[]", "oops", ""}) {
      Env e;
      e.p.on("GET", target, fake::Reply{200, answer});
      const fake::Result r = e.run({command, "ns", "w"});
      EXPECT_EQ(r.status, 1) << command << " " << answer;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    }
  }
}

TEST(ServerCommands, UrlPrintsOnlyTheAddress) {
  {
    Env e;
    e.p.json("GET", "/api/v1/servers/mcp-prod/weather", 200,
             R"({"name":"weather","state":"Running","gateway_url":"https://gw/mcp-prod/weather"})");
    const fake::Result r = e.run({"url", "mcp-prod", "weather", "--json"});
    EXPECT_EQ(r.status, 0);
    // Even with --json, only the gateway_url and a newline are printed.
    EXPECT_EQ(r.out, "https://gw/mcp-prod/weather\n");
    EXPECT_EQ(r.err, "");
  }
  // An empty, non-string or missing gateway_url ends with status 1 and this hint, which has no
  // 'Error:' prefix.
  for (const std::string answer : {R"({"gateway_url":""})", R"({"gateway_url":5})", "null"}) {
    Env e;
    e.p.json("GET", "/api/v1/servers/ns/w", 200, answer);
    const fake::Result r = e.run({"url", "ns", "w"});
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Server has no gateway_url (may not be Running yet)\n");
  }
}

}  // namespace
