// governance (list, evaluate, export) and audit.
#include "e2e/entries.h"
#include "e2e/fake_platform.h"
#include "e2e/failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = fake::Session;
using fake::entryAt;
using fake::namesIn;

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

// The shell pins the file-creation mask, and sets what else `shell` says
// before pelkin starts.
fake::Result exportTo(const Env& e, const std::string& file, const std::string& shell = "umask 022") {
  return e.sb.runProgram("/bin/sh", {"-c", shell + "; exec \"$0\" governance export \"$1\" extra", PELKIN_BIN, file});
}

// A regular file is replaced by a new one: a file that was not there is
// made with 0644 less the umask; an existing one keeps its mode, a link
// stays a link, and nothing else is left in the directory.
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
  r = exportTo(e, e.sb.path("private.json"), "umask 077");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.sb.fileMode("private.json"), 0600);

  // An existing file keeps its mode, whatever the umask.
  const std::string old = e.sb.path("old.json");
  for (const int mode : {0600, 0640, 0664}) {
    e.sb.writeFile(old, std::string(4096, 'x'), mode);
    r = exportTo(e, old, "umask 077");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.sb.readFile(old), kExportText);
    EXPECT_EQ(e.sb.fileMode(old), mode);
  }

  // A link stays a link: the file where it points is replaced, or created
  // when it is not there yet.
  const std::string link = e.sb.path("link.json"), target = e.sb.path("target.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (const bool targetThere : {false, true}) {
    r = exportTo(e, link);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\u2713 Exported to " + link + "\n");
    EXPECT_EQ(entryAt(link), "link -> " + target) << targetThere;
    EXPECT_EQ(e.sb.readFile(target), kExportText);
    EXPECT_EQ(e.sb.fileMode(target), 0644);
  }
  EXPECT_EQ(namesIn(e.sb.home()),
            (std::set<std::string>{"fresh.json", "private.json", "old.json", "link.json", "target.json"}));
}

// A write that fails part-way (a full disk; here a file-size limit, which
// ends it with an error, never a signal) leaves the old file as it was and
// no new file anywhere.
TEST(GovernanceExport, AFailedWriteKeepsTheOldFile) {
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string previous(2048, 'p');
  e.sb.writeFile("keep.json", previous, 0640);
  const std::string kept = entryAt(e.sb.path("keep.json"));
  for (const std::string name : {"keep.json", "new.json"}) {
    const fake::Result r = exportTo(e, e.sb.path(name), "umask 022; ulimit -f 0");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error writing file: write " + e.sb.path(name) + ": file too large\n");
  }
  EXPECT_EQ(e.sb.readFile("keep.json"), previous);
  EXPECT_EQ(entryAt(e.sb.path("keep.json")), kept);
  EXPECT_EQ(namesIn(e.sb.home()), std::set<std::string>{"keep.json"});
}

// A stream is written through where it is, never replaced: a FIFO (also at
// the end of a link), standard output, and a descriptor the shell opened on
// a regular file (the file keeps its inode: nothing new was put in its
// place, nor beside /dev/stdout).
TEST(GovernanceExport, StreamsAreWrittenThrough) {
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string fifo = e.sb.path("fifo"), link = e.sb.path("to-fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  for (const std::string& path : {fifo, link}) {
    const fake::Result r = e.sb.runProgram(
        "/bin/sh", {"-c", "cat \"$2\" > \"$2.read\" & \"$0\" governance export \"$1\"; s=$?; wait; exit $s", PELKIN_BIN,
                    path, fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\u2713 Exported to " + path + "\n");
    EXPECT_EQ(e.sb.readFile(fifo + ".read"), kExportText);
    EXPECT_EQ(entryAt(link), "link -> " + fifo);
  }

  const std::set<std::string> devNames = namesIn("/dev");
  const std::string devNull = entryAt("/dev/null");
  fake::Result r = exportTo(e, "/dev/stdout");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kExportText) + "\u2713 Exported to /dev/stdout\n");
  r = exportTo(e, "/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Exported to /dev/null\n");
  EXPECT_EQ(entryAt("/dev/null"), devNull);
  EXPECT_EQ(namesIn("/dev"), devNames);

  e.sb.writeFile("opened.json", "");
  const std::string opened = entryAt(e.sb.path("opened.json"));
  r = e.sb.runProgram("/bin/sh", {"-c", "exec \"$0\" governance export /dev/fd/3 3>\"$1\"", PELKIN_BIN,
                                  e.sb.path("opened.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.sb.readFile("opened.json"), kExportText);
  EXPECT_EQ(entryAt(e.sb.path("opened.json")), opened);
  EXPECT_EQ(namesIn(e.sb.home()), (std::set<std::string>{"fifo", "fifo.read", "to-fifo", "opened.json"}));
}

// What the path leads to decides, never how it is spelled. A path that
// names one of the run's own descriptors through its descriptor directory,
// by whatever way, is written through that descriptor and no other: at its
// offset, appending where it appends, so that what the run's output held
// stays, then the export, then the rest.
TEST(GovernanceExport, TheRunsOwnDescriptorsAreWrittenThrough) {
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string text = kExportText, header = "HEADER\n", trailer = "TRAILER\n";
  auto confirmed = [](const std::string& path) { return "\u2713 Exported to " + path + "\n"; };
  struct Case {
    std::string name, script, out;
  };
  std::vector<Case> cases = {
      {"/dev/stdout into a file opened with >",
       "{ echo HEADER; \"$0\" governance export /dev/stdout; echo TRAILER; } > out.txt",
       header + text + confirmed("/dev/stdout") + trailer},
      {"/dev/stdout into a file opened with >>", "echo HEADER > out.txt; \"$0\" governance export /dev/stdout >> out.txt",
       header + text + confirmed("/dev/stdout")},
      {"/dev/stderr into the same file", "{ echo HEADER; \"$0\" governance export /dev/stderr; } > out.txt 2>&1",
       header + text + confirmed("/dev/stderr")},
      {"/dev/fd/3 on a file opened with >>",
       "echo HEADER > out.txt; \"$0\" governance export /dev/fd/3 3>> out.txt >/dev/null", header + text},
      {"/dev/stdout into a pipe", "\"$0\" governance export /dev/stdout | cat > out.txt", text + confirmed("/dev/stdout")},
      // Named by the path, only the descriptor it names, whatever else
      // holds the same file.
      {"/dev/fd/4 with 3<> and 4>> on the file",
       "echo HEADER > out.txt; \"$0\" governance export /dev/fd/4 3<>out.txt 4>>out.txt >/dev/null", header + text},
      {"/dev/fd/3 with 3>> while the output is opened on the file with <>",
       "echo HEADER > out.txt; \"$0\" governance export /dev/fd/3 3>>out.txt 1<>out.txt",
       confirmed("/dev/fd/3") + (header + text).substr(confirmed("/dev/fd/3").size())},
      // Under its own name, the file the output goes to is a file like any
      // other: replaced whole, and the confirmation goes to the old one.
      {"the file the output goes to, by its name", "\"$0\" governance export out.txt > out.txt", text},
      {"a directory link to /dev/fd",
       "ln -s /dev/fd fds; { echo HEADER; \"$0\" governance export fds/1; echo TRAILER; } > out.txt",
       header + text + confirmed("fds/1") + trailer},
  };
#if defined(__linux__)
  cases.push_back({"a directory link to /proc/self/fd",
                   "ln -s /proc/self/fd fds; { echo HEADER; \"$0\" governance export fds/1; echo TRAILER; } > out.txt",
                   header + text + confirmed("fds/1") + trailer});
  cases.push_back({"/proc/self/fd/1 into a file opened with >>",
                   "echo HEADER > out.txt; \"$0\" governance export /proc/self/fd/1 >> out.txt",
                   header + text + confirmed("/proc/self/fd/1")});
  // A descriptor open only for reading is no way to write: the system
  // opens its file again, here one that has no name any more, and the
  // export goes into it in place, as a plain write's would.
  cases.push_back({"/dev/fd/3 open for reading on a file with no name",
                   "echo HEADER > out.txt; exec 3<out.txt; rm out.txt; \"$0\" governance export /dev/fd/3 >/dev/null "
                   "&& cat <&3 > out.txt",
                   text});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = e.sb.path("run");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fake::Result r = e.sb.runProgram("/bin/sh", {"-c", "cd \"$1\" && " + c.script, PELKIN_BIN, dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e.sb.readFile(dir + "/out.txt"), c.out);
    std::set<std::string> names = namesIn(dir);
    names.erase("fds");
    EXPECT_EQ(names, std::set<std::string>{"out.txt"});
  }
}

// A regular file is replaced whole wherever it lies, on a memory file
// system too, however the path reaches it: a failed write leaves it as it
// was, a good one puts a new file in its place.
TEST(GovernanceExport, ARegularFileIsReplacedWhereverItLies) {
#if defined(__linux__)
  const std::string shm = "/dev/shm";
#else
  const std::string shm;
#endif
  if (shm.empty() || !fs::is_directory(shm)) GTEST_SKIP() << "no memory file system here";
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string name = "pelkin-export-" + std::to_string(::getpid()) + ".json", file = shm + "/" + name;
  struct Cleanup {
    std::string file;
    ~Cleanup() { ::unlink(file.c_str()); }
  } cleanup{file};
  ASSERT_EQ(::symlink(shm.c_str(), e.sb.path("shm").c_str()), 0);
  const std::string previous(2048, 'p');
  for (const std::string& path : {file, e.sb.path("shm/" + name)}) {
    SCOPED_TRACE(path);
    e.sb.writeFile(file, previous, 0640);
    const std::string before = entryAt(file);
    fake::Result r = exportTo(e, path, "ulimit -f 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing file: write " + path + ": file too large\n");
    EXPECT_EQ(e.sb.readFile(file), previous);
    EXPECT_EQ(entryAt(file), before);

    r = exportTo(e, path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.sb.readFile(file), kExportText);
    const std::string after = entryAt(file);
    EXPECT_NE(after.substr(0, after.find(' ')), before.substr(0, before.find(' ')));  // a new file
    EXPECT_EQ(after.substr(after.find(' ')), before.substr(before.find(' ')));        // its mode and owner
  }
  for (const auto& entry : fs::directory_iterator(shm)) {
    EXPECT_EQ(entry.path().filename().string().find("." + name), std::string::npos) << entry.path();
  }
}

// Run as root, pelkin gives the new file the old one's owner and group.
TEST(GovernanceExport, AReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  Env e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  e.sb.writeFile("theirs.json", "old", 0640);
  ASSERT_EQ(::chown(e.sb.path("theirs.json").c_str(), 4242, 4343), 0);
  const fake::Result r = exportTo(e, e.sb.path("theirs.json"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.sb.readFile("theirs.json"), kExportText);
  const std::string after = entryAt(e.sb.path("theirs.json"));
  EXPECT_EQ(after.substr(after.find(' ')), " file 416 4242:4343");  // 0640
}

// Permissions as a plain write sees them: a file the user may write in a
// directory the user may not (no new file can be made beside it) is
// rewritten in place and cut to length, and a write that fails there puts
// the old text back and says so; a file the user may not write is refused,
// though the directory would take a new one.
TEST(GovernanceExport, PermissionsAreThoseOfAPlainWrite) {
  Env e;
  std::string asUser;
  if (::geteuid() == 0) {
    // Root writes anywhere: the export runs as nobody instead.
#if defined(__linux__)
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    for (const std::string& d : {e.sb.root(), e.sb.home(), e.sb.cwd()}) ::chmod(d.c_str(), 0755);
    asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
#else
    GTEST_SKIP() << "run as a user to see permissions refuse";
#endif
  }
  // An answer whose text passes the file-size limits below.
  const std::string bigAnswer = R"({"policies":[")" + std::string(2000, 'x') + R"("]})";
  const std::string bigText = "{\n  \"policies\": [\n    \"" + std::string(2000, 'x') + "\"\n  ]\n}";
  const std::string lockedFile = e.sb.path("locked/export.json"), readOnlyFile = e.sb.path("open/export.json");
  struct Case {
    std::string name, dir;
    int dirMode, fileMode;
    std::string shell, answer, old;
    std::string err, text;  // err "" when the export succeeds, leaving `text`
  };
  const std::string longOld(4096, 'o'), shortOld(1024, 'o');
  const std::vector<Case> cases = {
      {"in place, longer", "locked", 0555, 0666, "", kExportAnswer, "old", "", kExportText},
      {"in place, cut to length", "locked", 0555, 0666, "", kExportAnswer, longOld, "", kExportText},
      {"in place, fails part-way", "locked", 0555, 0666, "ulimit -f 1;", bigAnswer, shortOld,
       "Error writing file: write " + lockedFile + ": file too large; the old text was put back\n", shortOld},
      {"in place, fails past the old length", "locked", 0555, 0666, "ulimit -f 1;", bigAnswer, std::string(100, 'o'),
       "Error writing file: write " + lockedFile + ": file too large; the old text was put back\n",
       std::string(100, 'o')},
      {"in place, fails at once", "locked", 0555, 0666, "ulimit -f 0;", bigAnswer, "old",
       "Error writing file: write " + lockedFile + ": file too large; the file was left as it was\n", "old"},
      {"a file the user may not write", "open", 0777, 0444, "", kExportAnswer, "old",
       "Error writing file: open " + readOnlyFile + ": permission denied\n", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.p.json("GET", "/api/v1/governance/export", 200, c.answer);
    const std::string dir = e.sb.path(c.dir), file = dir + "/export.json";
    ::chmod(dir.c_str(), 0755);
    e.sb.writeFile(file, c.old, c.fileMode);
    ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.dirMode)), 0);
    const std::string before = entryAt(file);
    const fake::Result r = e.sb.runProgram(
        "/bin/sh", {"-c", "umask 022; " + c.shell + " exec " + asUser + "\"$0\" governance export \"$1\"", PELKIN_BIN, file});
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e.sb.readFile(file), c.text);
    EXPECT_EQ(entryAt(file), before);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"export.json"});
  }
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

  // The reason names the path as typed, not where its links lead; an empty
  // name is refused before anything is written.
  const std::string cwd = e.sb.cwd();
  fs::create_directories(cwd + "/real");
  ASSERT_EQ(::symlink("real/t.json", (cwd + "/t.json").c_str()), 0);
  fake::Result r = exportTo(e, "t.json", "ulimit -f 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing file: write t.json: file too large\n");
  r = exportTo(e, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error writing file: the file name is empty\n");
  EXPECT_EQ(namesIn(cwd), (std::set<std::string>{"real", "t.json"}));
  EXPECT_EQ(namesIn(cwd + "/real"), std::set<std::string>{});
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
