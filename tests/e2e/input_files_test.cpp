// The local files commands read: a document for governance evaluate, a
// webhook definition, a manifest. Whatever sits at the path, nothing hangs or
// drains memory; whatever the reader accepts is processed on a small stack.
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using Env = fake::Session;

// The three commands, each with its own "cannot read" line.
struct Reader {
  std::string name;
  Args (*args)(const std::string& file);
  std::string (*cannotRead)(const std::string& file, const std::string& reason);
};

const std::vector<Reader> kReaders = {
    {"governance evaluate", [](const std::string& f) { return Args{"governance", "evaluate", f}; },
     [](const std::string&, const std::string& reason) { return "Error reading file: " + reason + "\n"; }},
    {"webhooks create", [](const std::string& f) { return Args{"webhooks", "create", "--from-file", f}; },
     [](const std::string& f, const std::string& reason) { return "Error reading " + f + " : " + reason + "\n"; }},
    {"webhooks update", [](const std::string& f) { return Args{"webhooks", "update", "w1", "--from-file", f}; },
     [](const std::string& f, const std::string& reason) { return "Error reading " + f + " : " + reason + "\n"; }},
    {"submit", [](const std::string& f) { return Args{"submit", f}; },
     [](const std::string& f, const std::string& reason) { return "cannot read " + f + ": " + reason + "\n"; }},
};

TEST(InputFiles, OnlyARegularFileOfAtMost16MiBIsRead) {
  Env e;
  const std::string fifo = e.sb.path("fifo.json"), dir = e.sb.path("dir.json"), big = e.sb.path("big.json"),
                    missing = e.sb.path("missing.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  e.sb.writeFile(big, "{\"name\":\"" + std::string(16u << 20, 'x') + "\"}");
  struct Case {
    std::string file;
    std::string reason;        // governance and webhooks
    std::string submitReason;  // submit's
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file", "not a regular file"},
      {"/dev/zero", "not a regular file", "not a regular file"},
      {dir, "read " + dir + ": is a directory", "is a directory"},
      {missing, "open " + missing + ": no such file or directory", "no such file or directory"},
      {big, "file is larger than 16 MiB", ""},
  };
  for (const Reader& reader : kReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(reader.name + " " + c.file);
      const fake::Result r = e.sb.run(reader.args(c.file), 20);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      if (reader.name != "submit") {
        EXPECT_EQ(r.err, reader.cannotRead(c.file, c.reason));
      } else if (!c.submitReason.empty()) {
        EXPECT_EQ(r.err, reader.cannotRead(c.file, c.submitReason));
      } else {  // submit caps what it reads of a manifest with a line of its own
        EXPECT_EQ(r.err, "\nread " + big + ": larger than 16 MiB, more than any manifest holds\n");
      }
    }
  }
  EXPECT_EQ(e.p.requestCount(), 0u);

  // A bundle that is no regular file is not handed to the archive reader,
  // which would wait on a FIFO.
  const std::string bundle = e.sb.path("fifo.mcpb");
  ASSERT_EQ(::mkfifo(bundle.c_str(), 0600), 0);
  const fake::Result r = e.sb.run({"submit", "--dry-run", bundle}, 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot read " + bundle + ": not a regular file\n");
}

// ---- nesting ------------------------------------------------------------------

// Runs pelkin with a stack of 1 MiB.
fake::Result runOnSmallStack(const fake::Sandbox& sb, const Args& args, const std::string& redirection = "") {
  Args shellArgs = {"-c", "ulimit -s 1024 && exec \"$0\" \"$@\"" + redirection, PELKIN_BIN};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return sb.runProgram("/bin/sh", shellArgs, 60);
}

// `levels` objects, one inside the other, around `inner`.
std::string nested(int levels, const std::string& inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"a\":";
  s += inner;
  s.append(static_cast<size_t>(levels), '}');
  return s;
}

constexpr int kDepth = 9990;  // the reader refuses more than 10000 levels

TEST(InputFiles, DeeplyNestedInputFilesAreSentWhole) {
  Env e;
  const std::string spec = nested(kDepth - 1, "[1]");  // 60 KB
  e.sb.writeFile("spec.json", spec);
  e.p.json("POST", "/api/v1/governance/evaluate", 200, R"({"allowed":true})");
  e.p.json("POST", "/api/v1/webhooks", 201, R"({"name":"deep"})");
  e.p.json("PUT", "/api/v1/webhooks/w1", 200, "{}");
  struct Case {
    Args args;
    std::string out;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"governance", "evaluate", "spec.json"}, "\u2713 ALLOWED\n", "{\"spec\":" + spec + "}"},
      {{"webhooks", "create", "--from-file", "spec.json"},
       "Webhook created: deep\n(Use 'pelkin webhooks list' to find the ID for update/delete/test.)\n", spec},
      {{"webhooks", "update", "w1", "--from-file", "spec.json"}, "Webhook updated: w1\n", spec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Args args = c.args;
    args.back() = e.sb.path(args.back());
    const fake::Result r = runOnSmallStack(e.sb, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(e.p.last().body, c.body);
  }
}

TEST(InputFiles, DeeplyNestedManifestsAreScrubbedAndSent) {
  Env e;
  e.p.json("POST", "/api/v1/inventory/observations", 202, R"({"request_id":"r1"})");
  // The scrub reaches the innermost level.
  const std::string head = R"({"name":"deep","remotes":[{"url":"https://x"}],"x":)";
  e.sb.writeFile("server.json", head + nested(kDepth - 2, R"({"password":"p","keep":1})") + "}");
  fake::Result r = runOnSmallStack(e.sb, {"submit", e.sb.path("server.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nsubmitted (request r1)\n"), std::string::npos) << r.out;
  const std::string raw = head + nested(kDepth - 2, R"({"keep":1})") + "}";
  const std::string body = e.p.last().body, tail = "\"raw\":" + raw + "}]}";
  ASSERT_GT(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

  // The dry run writes the payload indented, which grows with the square of
  // the depth: at full depth it is only run; at 3000 levels it is read.
  r = runOnSmallStack(e.sb, {"submit", "--dry-run", e.sb.path("server.json")}, " >/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const int levels = 3000;
  e.sb.writeFile("server.json", head + nested(levels, R"({"password":"p","keep":1})") + "}");
  r = runOnSmallStack(e.sb, {"submit", "--dry-run", e.sb.path("server.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string x = "        \"x\": {\n";  // "raw" is three levels down
  size_t indent = 10;
  for (int i = 0; i < levels; ++i, indent += 2) x += std::string(indent, ' ') + "\"a\": {\n";
  x += std::string(indent, ' ') + "\"keep\": 1\n";
  for (int i = 0; i <= levels; ++i) indent -= 2, x += std::string(indent, ' ') + "}\n";
  EXPECT_NE(r.out.find(x + "      }\n    }\n  ]\n}\n"), std::string::npos);
  EXPECT_EQ(r.out.find("password"), std::string::npos);
  EXPECT_EQ(e.p.requestCount(), 1u);
}

}  // namespace
