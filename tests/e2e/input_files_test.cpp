// The local files commands read: a governance specification, a webhook
// specification, a manifest. Whatever sits at the path, nothing hangs or
// drains memory.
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

}  // namespace
