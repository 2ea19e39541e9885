// deploy: the positionals, the option scan, the request body, and the wait
// for Running.
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

using Env = fake::Session;

// Printed when deploy gets fewer than three words after it.
const std::string kUsage =
    "Usage: pelkin deploy <name> <namespace> <image> [options]\n"
    "\n"
    "Options:\n"
    "  --tag <tag>             Image tag (default: latest)\n"
    "  --port <port>           MCP port (default: 8080)\n"
    "  --replicas <n>          Replicas (default: 1)\n"
    "  --transport <type>      streamable_http|sse|stdio (default: streamable_http)\n"
    "  --upstream-path <path>  Path the MCP server listens on (default: /).\n"
    "                          Set to /http for mcp-clock, /mcp for Relayhouse,\n"
    "                          /sse for SSE-transport servers.\n"
    "  --cpu-limit <limit>     CPU limit in cores (default: 1.0)\n"
    "  --memory <mb>           Memory limit in MB (default: 512)\n"
    "  --team <name>           Team label\n"
    "  --wait                  Block until server reaches Running or ProbeFailed\n"
    "\n"
    "Example:\n"
    "  pelkin deploy weather mcp-prod ghcr.io/example/weather-mcp \\\n"
    "    --upstream-path /http --port 8080 --wait\n";

// Printed after an accepted deploy when --wait was not given.
const std::string kHint = "  Use 'pelkin servers' to check status, or pass --wait next time.\n";

// "--help" counts as one positional word, so with fewer than three words it still gets the usage,
// not help.
TEST(Deploy, UsageWithFewerThanThreeWords) {
  fake::expectRefusals(Env(), {
      {{"deploy"}, kUsage},
      {{"deploy", "weather", "mcp-prod"}, kUsage},
      {{"deploy", "--help"}, kUsage},
  });
}

TEST(Deploy, DefaultsAndOptionsFillTheBody) {
  struct Case {
    Args words;  // after "deploy"
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"weather", "mcp-prod", "ghcr.io/x/w"},
       R"({"cpu_limit":1,"image":"ghcr.io/x/w","image_tag":"latest","labels":{},"mcp_port":8080,)"
       R"("memory_limit_mb":512,"name":"weather","namespace":"mcp-prod","replicas":1,)"
       R"("transport":"streamable_http","upstream_path":"/"})"},
      {{"w", "ns", "img", "--tag", "v2", "--port", "-1", "--replicas", "0", "--transport", "carrier-pigeon",
        "--upstream-path", "mcp", "--cpu-limit", "2", "--memory", "1024", "--team", "a", "--team", "b<c"},
       R"({"cpu_limit":2,"image":"img","image_tag":"v2","labels":{"team":"b\u003cc"},"mcp_port":-1,)"
       R"("memory_limit_mb":1024,"name":"w","namespace":"ns","replicas":0,)"
       R"("transport":"carrier-pigeon","upstream_path":"/mcp"})"},
      // The first three words are positionals whatever they look like; a
      // value option takes the next word whatever it is.
      {{"--wait", "ns", "--help", "--tag", "--wait", "--upstream-path", "", "--cpu-limit", ".5", "--port", "+007"},
       R"({"cpu_limit":0.5,"image":"--help","image_tag":"--wait","labels":{},"mcp_port":7,)"
       R"("memory_limit_mb":512,"name":"--wait","namespace":"ns","replicas":1,)"
       R"("transport":"streamable_http","upstream_path":"/"})"},
      {{"w", "ns", "img", "--tag", "", "--upstream-path", "//x", "--cpu-limit", "1e-7"},
       R"({"cpu_limit":1e-7,"image":"img","image_tag":"","labels":{},"mcp_port":8080,)"
       R"("memory_limit_mb":512,"name":"w","namespace":"ns","replicas":1,)"
       R"("transport":"streamable_http","upstream_path":"//x"})"},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.json("POST", "/api/v1/servers", 201, R"({"name":"w","state":"Pending"})");
    // --json sits before the positionals and is taken as a global flag, so words[0] is still the
    // name and the output is the plain text form.
    Args args = {"deploy", "--json"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const fake::Result r = e.sb.run(args);
    EXPECT_EQ(r.status, 0) << c.body;
    EXPECT_EQ(r.err, "");
    // The first two positionals name the server and namespace in the opening line.
    EXPECT_EQ(r.out, "Deploying " + c.words[0] + " to " + c.words[1] + "...\n\u2713 Server accepted (state: Pending)\n" +
                         kHint);
    // ASSERT stops the test so last() is never read when no request was sent.
    ASSERT_EQ(e.p.requestCount(), 1u);
    EXPECT_EQ(e.p.last().method, "POST");
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

// The last list is put before each case's words. The scan stops at the first bad word: in "--port
// x --bogus" the port error is reported, not --bogus. 9223372036854775808 is one past the largest
// 64-bit signed value, so it is refused as not an integer. Option names match exactly, so "--Wait"
// is unknown.
TEST(Deploy, OptionErrorsStopTheScanBeforeAnyOutput) {
  fake::expectRefusals(Env(), {
      {{"--tag=v1"}, "", "Error: unknown option: --tag=v1\n"},
      {{"--tag", "v1", "extra"}, "", "Error: unknown option: extra\n"},
      {{"--help"}, "", "Error: unknown option: --help\n"},
      {{"--Wait"}, "", "Error: unknown option: --Wait\n"},
      {{"--wait", "--port"}, "", "Error: --port requires a value\n"},
      {{"--port", "x", "--bogus"}, "", "Error: invalid --port: \"x\" is not an integer\n"},
      {{"--replicas", "1.0"}, "", "Error: invalid --replicas: \"1.0\" is not an integer\n"},
      {{"--memory", "9223372036854775808"}, "", "Error: invalid --memory: \"9223372036854775808\" is not an integer\n"},
      {{"--cpu-limit", "1,5"}, "", "Error: invalid --cpu-limit: \"1,5\" is not a number\n"},
      {{"--team", "a", "--cpu-limit"}, "", "Error: --cpu-limit requires a value\n"},
  }, {"deploy", "w", "ns", "img"});
}

TEST(Deploy, PostFailuresAndOddAnswers) {
  struct Case {
    Args extra;
    int status;
    std::string answer;
    int exit;
    std::string out, errPrefix;
  };
  // The opening line is printed before the POST, so it appears even when the POST fails.
  const std::string deploying = "Deploying w to ns...\n";
  // An empty body, or a JSON array even with --wait, counts as malformed. A body of "null", or a
  // non-string state, is accepted with an empty state.
  const std::vector<Case> cases = {
      {{}, 409, R"({"error":"server exists"})", 1, deploying, "Error: HTTP 409: server exists\n"},
      {{}, 200, "", 1, deploying, "Error: malformed deploy response: "},
      {{"--wait"}, 200, R"(["Running"])", 1, deploying, "Error: malformed deploy response: "},
      {{}, 200, "null", 0, deploying + "\u2713 Server accepted (state: )\n" + kHint, ""},
      {{}, 200, R"({"state":7})", 0, deploying + "\u2713 Server accepted (state: )\n" + kHint, ""},
  };
  for (const Case& c : cases) {
    Env e;
    e.p.on("POST", "/api/v1/servers", fake::Reply{c.status, c.answer});
    Args args = {"deploy", "w", "ns", "img"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const fake::Result r = e.sb.run(args);
    EXPECT_EQ(r.status, c.exit) << c.answer;
    EXPECT_EQ(r.out, c.out) << c.answer;
    // rfind at position 0 checks that stderr starts with the prefix. An empty prefix always
    // matches, so the exit-0 cases check stderr is empty below.
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    if (c.exit == 0) {
      EXPECT_EQ(r.err, "");
    }
    // One request in every case: a malformed answer ends deploy before any poll.
    EXPECT_EQ(e.p.requestCount(), 1u);  // no poll after a malformed answer
  }
}

TEST(Deploy, CpuLimitThatJsonCannotCarry) {
  Env e;
  // "NaN" passes the number check, but JSON has no NaN.
  const fake::Result r = e.sb.run({"deploy", "w", "ns", "img", "--cpu-limit", "NaN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Deploying w to ns...\n");
  // Encoding the body fails after the opening line is printed, and nothing is sent.
  EXPECT_EQ(r.err.rfind("Error: marshal request body: ", 0), 0u) << r.err;
  EXPECT_EQ(e.p.requestCount(), 0u);
}

// ---- the wait ----------------------------------------------------------------

// Answers the polls of /servers/ns/w in turn; the last answer repeats.
void scriptPolls(Env& e, std::vector<fake::Reply> replies) {
  // The counter sits in a shared_ptr, so every copy of the handler advances the same count.
  auto count = std::make_shared<std::atomic<size_t>>(0);
  e.p.on("GET", "/api/v1/servers/ns/w", [count, replies](const fake::Request&) {
    size_t n = (*count)++;
    // Clamping to the last index makes the final reply repeat: with four replies, the fifth poll
    // gets index 3. An empty list would make size() - 1 wrap around.
    return replies[std::min(n, replies.size() - 1)];
  });
}

TEST(DeployWait, DotsErrorsAndChangesUntilRunning) {
  Env e;
  e.p.json("POST", "/api/v1/servers", 201, R"({"state":"Pending"})");
  // A lowercase "running" counts as a change of state but does not end the wait.
  scriptPolls(e, {
                     {200, R"({"state":"Pending"})"},
                     {404, R"({"error":"not found"})"},
                     {200, R"({"state":"running"})"},  // not the state that ends the wait
                     {200, R"({"state":"Running","gateway_url":"https://gw/ns/w"})"},
                 });
  // Timing the run checks that the polls are paced.
  const auto start = std::chrono::steady_clock::now();
  const fake::Result r = e.sb.run({"deploy", "w", "ns", "img", "--wait"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Deploying w to ns...\n"
            "\u2713 Server accepted (state: Pending)\n"
            "  Waiting for Running.\n"
            "  Poll error: HTTP 404: not found\n"
            "\n"
            "  \u2192 running\n"
            "  \u2192 Running\n"
            "\u2713 Server is Running\n"
            "  Gateway URL: https://gw/ns/w\n");
  // One POST plus four polls, since the wait ends at the first exact "Running".
  ASSERT_EQ(e.p.requestCount(), 5u);
  EXPECT_EQ(e.p.last().method, "GET");
  // Four polls, each at least 2 seconds apart by this bound, less half a second of slack.
  EXPECT_GE(seconds, 4 * 2 - 0.5);  // a pause before every poll
}

TEST(DeployWait, ProbeFailedAfterAnAnswerThatIsNotJson) {
  Env e;
  e.p.json("POST", "/api/v1/servers", 201, R"({"state":"Running"})");
  // The HTML answer yields neither a dot nor an error line, yet it still counts as a poll.
  scriptPolls(e, {
                     {200, "<html>busy</html>"},
                     {200, R"({"state":"ProbeFailed","error_reason":"initialize timed out"})"},
                 });
  const fake::Result r = e.sb.run({"deploy", "w", "ns", "img", "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Deploying w to ns...\n"
            "\u2713 Server accepted (state: Running)\n"
            "  Waiting for Running\n"
            "  \u2192 ProbeFailed\n"
            "\u2717 Probe failed: initialize timed out\n");
  // The POST and two polls. ProbeFailed exits 1 and prints the error_reason on stdout, not stderr.
  EXPECT_EQ(e.p.requestCount(), 3u);
}

TEST(DeployWait, AlreadyRunningStillPollsOnce) {
  Env e;
  e.p.json("POST", "/api/v1/servers", 201, R"({"state":"Running","gateway_url":"https://gw/old"})");
  // The poll's empty gateway_url prints no URL line, and the URL from the POST answer is not
  // reused.
  scriptPolls(e, {{200, R"({"state":"Running","gateway_url":""})"}});
  const fake::Result r = e.sb.run({"deploy", "w", "ns", "img", "--wait"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Deploying w to ns...\n"
            "\u2713 Server accepted (state: Running)\n"
            "  Waiting for Running.\n"
            "\u2713 Server is Running\n");
  // Even though the POST already reported Running, one poll is made.
  EXPECT_EQ(e.p.requestCount(), 2u);
}

// Output that cannot be written ends the wait at once, not after five
// minutes of polling.
TEST(DeployWait, OutputThatFailsEndsTheWait) {
  struct Case {
    std::string redirection;
    std::string reason;
  };
  // ">&-" starts the program with stdout closed.
  std::vector<Case> cases = {{">&-", "bad file descriptor"}};
#if defined(__linux__)
  cases.push_back({">/dev/full", "no space left on device"});  // macOS has no /dev/full
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    Env e;
    e.p.json("POST", "/api/v1/servers", 201, R"({"state":"Pending"})");
    scriptPolls(e, {{200, R"({"state":"Pending"})"}});
    const auto start = std::chrono::steady_clock::now();
    // sh -c runs "$0" "$@" under exec, so the redirection applies to the program itself and the
    // exit status is its own.
    const fake::Result r = e.sb.runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" " + c.redirection, PELKIN_BIN, "deploy", "w", "ns", "img", "--wait"}, 30);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing output: " + c.reason + "\n");
    // Only the POST arrives; the write failure ends the run before the first poll.
    EXPECT_EQ(e.p.requestCount(), 1u);  // the deployment, and no poll
    // Far below the time a full wait would take.
    EXPECT_LT(seconds, 10);
  }
}

}  // namespace
