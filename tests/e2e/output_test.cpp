// Standard output that cannot be written: a failure named on standard error
// and status 1, never a silent success; a reader that went away stays quiet.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// Runs pelkin with ARGS through /bin/sh, as `SETUP exec "$0" "$@" REDIRECTION`.
fake::Result runWith(const fake::Sandbox& sb, const std::string& redirection, const Args& args,
                     const std::string& setup = "") {
  Args shellArgs = {"-c", setup + "exec \"$0\" \"$@\" " + redirection, PELKIN_BIN};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return sb.runProgram("/bin/sh", shellArgs, 30);
}

// A server list whose table is far larger than a pipe's or stdio's buffer.
std::string manyServers() {
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) list += ",";
    list += R"({"name":"server-)" + std::to_string(i) + R"(","namespace":"mcp-prod","state":"Running"})";
  }
  return list + "]";
}

const char* const kExport = R"({"policies":[{"name":"p","rules":[1,2]}],"version":1})";

void scriptPlatform(Env& e, bool large) {
  e.p.json("GET", "/api/v1/servers", 200, large ? manyServers() : R"([{"name":"s"}])");
  e.p.json("GET", "/api/v1/governance/export", 200, kExport);
  e.p.json("GET", "/api/v1/service-accounts?organization_id=o", 200, R"({"items":[]})");
}

TEST(Output, WritesThatFailAreReported) {
  struct Case {
    std::string name;
    std::string redirection;
    std::string reason;
    std::string setup = "";
  };
  std::vector<Case> cases = {
      {"closed", ">&-", "bad file descriptor"},
      // A file-size limit: the write fails, no signal ends the run.
      {"file-size limit", ">out.txt", "file too large", "ulimit -f 0; "},
  };
#if defined(__linux__)
  cases.push_back({"full", ">/dev/full", "no space left on device"});  // macOS has no /dev/full
#endif
  const std::vector<Args> commands = {
      {"version"},                         // printf
      {"help"},                            // one write
      {"servers"},                         // the table writer
      {"--json", "servers"},               // a decoded value, written in chunks
      {"governance", "export"},            // the same, the backup a script keeps
      {"sa", "list", "--org", "o", "--json"},
  };
  for (const Case& c : cases) {
    for (bool large : {false, true}) {
      Env e;
      scriptPlatform(e, large);
      for (const Args& args : commands) {
        SCOPED_TRACE(c.name + (large ? " large: " : ": ") + args[0] + " " + args.back());
        const fake::Result r = runWith(e.sb, c.redirection, args, c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error writing output: " + c.reason + "\n");
      }
    }
  }
}

// Some parents hand their children pipes set not to wait (O_NONBLOCK). A
// reader slower than pelkin leaves such a pipe full: each write waits until
// it takes more, and the output arrives whole, as through a plain pipe.
TEST(Output, APipeThatDoesNotWaitIsWaitedOn) {
  Env e;
  scriptPlatform(e, true);
  // A message larger than a pipe holds, for standard error.
  e.p.json("GET", "/api/v1/orgs/o1", 500, R"({"error":")" + std::string(1 << 20, 'm') + R"("})");
  // An export written through the run's own output, named as a file.
  e.p.json("GET", "/api/v1/governance/export", 200, R"({"policies":[")" + std::string(1 << 20, 'p') + R"("]})");
  for (const Args& args : std::vector<Args>{
           {"servers"}, {"--json", "servers"}, {"orgs", "get", "o1"}, {"governance", "export", "/dev/stdout"}}) {
    SCOPED_TRACE(args.back());
    const fake::Result plain = e.sb.run(args);
    ASSERT_GT(plain.out.size() + plain.err.size(), size_t{768} << 10);
    const fake::Result r = e.sb.runNonBlocking(args);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_TRUE(r.out == plain.out) << r.out.size() << " bytes of " << plain.out.size();
    EXPECT_TRUE(r.err == plain.err) << r.err.size() << " bytes of " << plain.err.size();
  }
}

TEST(Output, AClosedStandardOutputReceivesNoFile) {
  // Descriptor 1 stays taken while pelkin runs: the exported file, opened
  // later, cannot take its number and get the confirmation line.
  Env e;
  scriptPlatform(e, false);
  const std::string file = e.sb.path("backup.json");
  const fake::Result r = runWith(e.sb, ">&-", {"governance", "export", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing output: bad file descriptor\n");
  EXPECT_EQ(e.sb.readFile(file),
            "{\n  \"policies\": [\n    {\n      \"name\": \"p\",\n      \"rules\": [\n        1,\n        2\n      ]\n"
            "    }\n  ],\n  \"version\": 1\n}");

  // A command that writes nothing to standard output keeps its own status
  // and words.
  const fake::Result missing = runWith(e.sb, ">&-", {"submit", "missing.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "cannot read missing.json: no such file or directory\n");
  const fake::Result update = runWith(e.sb, ">&-", {"webhooks", "update", "w"});
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "Error: --from-file <spec.json> is required for update\n"
            "(The webhook PUT replaces the entire record; provide a complete spec)\n");
}

TEST(Output, ABrokenPipeStaysQuiet) {
  // The reader takes one byte and goes. With SIGPIPE as it comes, the signal
  // ends pelkin (status 141 in the shell); with SIGPIPE ignored, the failed
  // write ends it with 1. Neither says anything.
  Env e;
  scriptPlatform(e, true);
  for (const std::string& trap : {std::string(""), std::string("trap '' PIPE; ")}) {
    for (const char* command : {"servers", "--json servers"}) {
      SCOPED_TRACE(trap + command);
      const fake::Result r = e.sb.runProgram(
          "/bin/sh", {"-c", trap + "{ \"$0\" " + command + "; echo \"status $?\" >&2; } | head -c 1", PELKIN_BIN}, 30);
      EXPECT_EQ(r.out.size(), 1u);
      EXPECT_EQ(r.err, trap.empty() ? "status 141\n" : "status 1\n");
    }
  }
}

}  // namespace
