// Files the user keeps (an export, the configuration) where the system has
// its say: the kernel's protections of shared directories, and a file
// mounted over its name. These need root, a kernel setting or a mount
// namespace, and are skipped where those cannot be had.
#include "e2e/entries.h"
#include "e2e/fake_platform.h"
#include "e2e/rounds.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fake::entryAt;
using fake::namesIn;

const char* const kExportAnswer = R"({"version":1})";
const char* const kExportText = "{\n  \"version\": 1\n}";

fake::Result exportTo(const fake::Session& e, const std::string& file, const std::string& shell = "") {
  return e.sb.runProgram("/bin/sh", {"-c", shell + " exec \"$0\" governance export \"$1\"", PELKIN_BIN, file});
}

#if defined(__linux__)
// One of the kernel's settings, switched for a test and put back after it.
class KernelSetting {
 public:
  explicit KernelSetting(std::string file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::getline(in, before_);
  }
  ~KernelSetting() {
    if (changed_) write(before_);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  bool set(const std::string& value) {
    if (before_.empty() || !write(value)) return false;
    changed_ = true;
    return true;
  }

 private:
  bool write(const std::string& value) const {
    std::ofstream out(file_);
    out << value << "\n";
    out.close();
    return !out.fail();
  }
  std::string file_, before_;
  bool changed_ = false;
};
#endif

// With the kernel's protections on, a link that another user planted in a
// shared sticky directory (as /tmp is) is not followed, and root may not
// write another user's file there: the export and the login stop with the
// system's reason, as `echo > PATH` would, and change nothing.
TEST(KeptFiles, TheKernelsProtectionsOfSharedDirectoriesHold) {
#if defined(__linux__)
  if (::geteuid() != 0) GTEST_SKIP() << "switching the protections on needs root";
  KernelSetting links("/proc/sys/fs/protected_symlinks"), regular("/proc/sys/fs/protected_regular");
  if (!links.set("1") || !regular.set("1")) GTEST_SKIP() << "the kernel's protections cannot be switched here";
  constexpr uid_t kOther = 4242;

  fake::Session e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string shared = e.sb.path("shared");
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  e.sb.writeFile("important", "mine", 0644);
  const std::string planted = shared + "/report.json", theirs = shared + "/theirs.json";
  ASSERT_EQ(::symlink(e.sb.path("important").c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), kOther, kOther), 0);
  e.sb.writeFile(theirs, "theirs", 0666);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const std::string importantBefore = entryAt(e.sb.path("important")), theirsBefore = entryAt(theirs);

  for (const std::string& path : {planted, theirs}) {
    SCOPED_TRACE(path);
    // The system refuses a plain write there...
    EXPECT_NE(e.sb.runProgram("/bin/sh", {"-c", "echo x > \"$0\"", path}).status, 0);
    // ... and so the export.
    const fake::Result r = exportTo(e, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error writing file: open " + path + ": permission denied\n");
  }
  EXPECT_EQ(e.sb.readFile("important"), "mine");
  EXPECT_EQ(entryAt(e.sb.path("important")), importantBefore);
  EXPECT_EQ(e.sb.readFile(theirs), "theirs");
  EXPECT_EQ(entryAt(theirs), theirsBefore);
  EXPECT_EQ(namesIn(shared), (std::set<std::string>{"report.json", "theirs.json"}));

  // A configuration link planted in a shared home.
  fake::Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  fake::Sandbox sb;
  ASSERT_EQ(::chmod(sb.home().c_str(), 01777), 0);
  sb.writeFile(sb.path("victim"), "victim's own", 0644);
  ASSERT_EQ(::symlink(sb.path("victim").c_str(), sb.dotFile().c_str()), 0);
  ASSERT_EQ(::lchown(sb.dotFile().c_str(), kOther, kOther), 0);
  const fake::Result r = sb.run({"login", p.url(), "u", "pw"});
  ::chmod(sb.home().c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write config: open " + sb.dotFile() + ": permission denied\n");
  EXPECT_EQ(sb.readFile("victim"), "victim's own");
#else
  GTEST_SKIP() << "the protections are settings of Linux's";
#endif
}

// A file mounted over its name (a container's bind-mounted file) cannot be
// renamed over: it is written in place (a failure before that leaves it as
// it was, one during it puts the old text back); a mounted configuration
// keeps its mode 0600, in a read-only home too.
TEST(KeptFiles, AFileMountedOverItsNameIsWrittenInPlace) {
#if defined(__linux__)
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no mount namespace to be had";
  fake::Session e;
  if (e.sb.runProgram("/usr/bin/unshare", {"-m", "/bin/true"}).status != 0) GTEST_SKIP() << "no mount namespace";
  // Mounts `source` over `target` in a namespace of its own, then runs pelkin.
  auto mounted = [&](const fake::Sandbox& sb, const std::string& source, const std::string& target,
                     const std::string& shell, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-m", "/bin/sh", "-c",
                                     "mount --bind \"$1\" \"$2\" && shift 2 && " + shell + " exec \"$0\" \"$@\"",
                                     PELKIN_BIN, source, target};
    argv.insert(argv.end(), args.begin(), args.end());
    return sb.runProgram("/usr/bin/unshare", argv);
  };

  const std::string bigAnswer = R"({"policies":[")" + std::string(2000, 'x') + R"("]})";
  const std::string source = e.sb.path("store/policies.json"), target = e.sb.path("out/policies.json");
  e.sb.writeFile(target, "");
  struct Case {
    std::string name, shell, answer, err, text;
  };
  const std::string old(1024, 'o');
  for (const Case& c : std::vector<Case>{
           {"written", "", kExportAnswer, "", kExportText},
           // The new file beside it meets the limit first: nothing changed.
           {"fails", "ulimit -f 1;", bigAnswer, "Error writing file: write " + target + ": file too large\n", old},
       }) {
    SCOPED_TRACE(c.name);
    e.p.json("GET", "/api/v1/governance/export", 200, c.answer);
    e.sb.writeFile(source, old, 0640);
    const std::string before = entryAt(source);
    const fake::Result r = mounted(e.sb, source, target, c.shell, {"governance", "export", target});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e.sb.readFile(source), c.text);
    EXPECT_EQ(entryAt(source), before);
    EXPECT_EQ(namesIn(e.sb.path("out")), std::set<std::string>{"policies.json"});
  }

  // The mounted file on a small file system of its own, which fills up
  // while it is written in place (the new file beside its name, on the
  // sandbox's, did not): the old text goes back. Read before the namespace,
  // and that file system with it, is gone.
  e.p.json("GET", "/api/v1/governance/export", 200, R"({"policies":[")" + std::string(20000, 'x') + R"("]})");
  const std::string small = e.sb.path("small");
  fs::create_directories(small);
  const fake::Result full = e.sb.runProgram(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c",
       "mount -t tmpfs -o size=8k tmpfs \"$1\" && printf %s \"$3\" > \"$1/policies.json\" && "
       "mount --bind \"$1/policies.json\" \"$2\" && { \"$0\" governance export \"$2\"; s=$?; "
       "printf '\\n--\\n'; cat \"$1/policies.json\"; exit $s; }",
       PELKIN_BIN, small, target, old});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "Error writing file: write " + target + ": no space left on device; the old text was put back\n");
  EXPECT_EQ(full.out, "\n--\n" + old);

  fake::Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  fake::Sandbox sb;
  const std::string store = sb.path("store/config.json");
  sb.writeFile(store, R"({"server":"https://old.example","token":"old-token"})", 0644);
  sb.writeFile(sb.configFile(), "", 0600);
  const fake::Result r = mounted(sb, store, sb.configFile(), "", {"login", p.url(), "u", "pw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.readFile(store), "{\n  \"server\": \"" + p.url() + "\",\n  \"token\": \"new-token\"\n}");
  EXPECT_EQ(sb.fileMode(store), 0600);
  EXPECT_EQ(namesIn(sb.configDir() + "/pelkin"), std::set<std::string>{"config.json"});

  // A home mounted read-only with the configuration mounted over
  // ~/.pelkin.json, as a container runs: nothing new can be made there, and
  // the file is saved in place.
  fake::Sandbox ro;
  const std::string roStore = ro.root() + "/store.json";
  ro.writeFile(roStore, R"({"server":"https://old.example","token":"old-token"})", 0644);
  ro.writeFile(ro.dotFile(), "", 0600);
  const fake::Result saved = ro.runProgram(
      "/usr/bin/unshare", {"-m", "/bin/sh", "-c",
                           "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                           "mount --bind \"$2\" \"$1/.pelkin.json\" && exec \"$0\" login \"$3\" u pw",
                           PELKIN_BIN, ro.home(), roStore, p.url()});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(ro.readFile(roStore), "{\n  \"server\": \"" + p.url() + "\",\n  \"token\": \"new-token\"\n}");
  EXPECT_EQ(ro.fileMode(roStore), 0600);
#else
  GTEST_SKIP() << "mount namespaces are Linux's";
#endif
}

// Another process at the name while a file is written, played by a small
// library the tests load into pelkin: where the file was rotated away just
// after the open (moved to .1, a new one made by another writer), the
// export starts again and replaces the new file, and the rotated one keeps
// its text; where a link to the directory is switched to another directory
// while the new file is made, every step stays in the directory first
// opened, and the other directory's file is not touched.
TEST(KeptFiles, AnotherWriterAtTheNameMeanwhile) {
#if defined(PELKIN_INTERPOSER)
  fake::Session e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  e.sb.setEnv("LD_PRELOAD", PELKIN_INTERPOSER);

  const std::string rotated = e.sb.path("p.json");
  e.sb.writeFile(rotated, "old policies\n");
  e.sb.setEnv("PELKIN_TEST_ROTATE", rotated);
  fake::Result r = exportTo(e, rotated);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Exported to " + rotated + "\n");
  EXPECT_EQ(e.sb.readFile(rotated), kExportText);
  EXPECT_EQ(e.sb.readFile(rotated + ".1"), "old policies\n");
  e.sb.unsetEnv("PELKIN_TEST_ROTATE");

  const std::string a = e.sb.path("a"), b = e.sb.path("b"), link = e.sb.path("current");
  e.sb.writeFile(a + "/p.json", "a's policies\n");
  e.sb.writeFile(b + "/p.json", "b's own, read-only\n", 0444);
  ASSERT_EQ(::symlink("a", link.c_str()), 0);
  e.sb.setEnv("PELKIN_TEST_SWITCH", link + "=b");
  r = exportTo(e, link + "/p.json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e.sb.readFile(a + "/p.json"), kExportText);
  EXPECT_EQ(e.sb.readFile(b + "/p.json"), "b's own, read-only\n");
  EXPECT_EQ(entryAt(link), "link -> b");  // the switch did happen
  EXPECT_EQ(namesIn(a), std::set<std::string>{"p.json"});
  EXPECT_EQ(namesIn(b), std::set<std::string>{"p.json"});
#else
  GTEST_SKIP() << "no library to load into pelkin here (Linux only, not under the sanitizers)";
#endif
}

// A FIFO at the path without a reader is waited for, as a plain write waits;
// where a regular file has taken its place meanwhile, it is kept as any
// other: a signal that comes while the new file beside it exists acts once
// that file is in place, and leaves no copy behind.
TEST(KeptFiles, AFifoThatBecomesAFileWhileWaitedFor) {
#if defined(PELKIN_INTERPOSER)
  fake::Session e;
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  e.sb.setEnv("LD_PRELOAD", PELKIN_INTERPOSER);
  const std::string dir = e.sb.path("out"), path = dir + "/p.json";
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  e.sb.setEnv("PELKIN_TEST_FIFO_TO_FILE", path);
  e.sb.setEnv("PELKIN_TEST_SIGNAL", std::to_string(SIGTERM));
  const fake::Result r = exportTo(e, path);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(e.sb.readFile(path), kExportText);
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"p.json"});
#else
  GTEST_SKIP() << "no library to load into pelkin here (Linux only, not under the sanitizers)";
#endif
}

// Exports at once to a file written in place (it has a second name): the
// runs write one after the other, each from the length the last one left,
// so each round leaves one of the texts whole, as a plain write of it
// leaves it. The platform holds its answers until the round's runs have all
// asked (one that does not fill up is let go after 2 s); the texts differ
// in length, so that a shorter one written over a longer one and not cut to
// its length shows. On Linux they take turns also while the script holds
// the file under its own lock (flock), which their lock does not meet.
TEST(KeptFiles, ExportsAtOnceToAFileWithTwoNamesLeaveOneWholeText) {
  constexpr int kRounds = 30, kPerRound = 3;
  const std::vector<size_t> lengths = {64 << 10, 1000, 1};  // of the policy text each token gets
  fake::RoundGate gate(kPerRound);
  fake::Session e;
  e.p.on("GET", "/api/v1/governance/export", [&](const fake::Request& req) {
    gate.arrive();
    const size_t which = static_cast<size_t>(req.header("Authorization").back() - '0');
    return fake::Reply{200, R"({"policies":[")" + std::string(lengths.at(which), 'x') + R"("]})"};
  });
  const std::string file = e.sb.path("out/policies.json");
  e.sb.writeFile(file, "old");
  ASSERT_EQ(::link(file.c_str(), e.sb.path("second-name").c_str()), 0);
  std::set<std::string> texts;
  for (const size_t length : lengths) texts.insert("{\n  \"policies\": [\n    \"" + std::string(length, 'x') + "\"\n  ]\n}");

  std::vector<std::string> scriptLocks = {""};
#if defined(__linux__)
  if (e.sb.runProgram("/bin/sh", {"-c", "command -v flock"}).status == 0) scriptLocks.push_back("exec 9>>\"$1\"; flock 9\n");
#endif
  for (const std::string& scriptLock : scriptLocks) {
    SCOPED_TRACE(scriptLock.empty() ? "no lock of the script's" : "under the script's own lock");
    // Each round: its exports in the background, then their exit statuses,
    // the file by its second name, and "#" on a line of its own.
    const std::string script =
        scriptLock +
        "r=0\n"
        "while [ $r -lt " + std::to_string(kRounds) + " ]; do\n"
        "  PELKIN_TOKEN=t0 \"$0\" governance export \"$1\" >/dev/null & p0=$!\n"
        "  PELKIN_TOKEN=t1 \"$0\" governance export \"$1\" >/dev/null & p1=$!\n"
        "  PELKIN_TOKEN=t2 \"$0\" governance export \"$1\" >/dev/null & p2=$!\n"
        "  for pid in $p0 $p1 $p2; do wait $pid; printf '%s' $?; done\n"
        "  echo; cat \"$2\"; printf '\\n#\\n'\n"
        "  r=$((r+1))\n"
        "done\n";
    const fake::Result r =
        e.sb.runProgram("/bin/sh", {"-c", script, PELKIN_BIN, file, e.sb.path("second-name")}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::vector<fake::Round> rounds = fake::splitRounds(r.out, kPerRound);
    int mixed = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
      EXPECT_EQ(rounds[i].statuses, std::string(kPerRound, '0') + "\n") << "round " << i;
      if (texts.count(rounds[i].text) == 0) ++mixed;
    }
    EXPECT_EQ(rounds.size(), size_t{kRounds});
    EXPECT_EQ(mixed, 0) << "rounds that left no whole text";
    EXPECT_EQ(namesIn(e.sb.path("out")), std::set<std::string>{"policies.json"});
  }
}

// A script that holds the file under its own lock while it runs the export
// (`exec 9>>f; flock 9`) does not keep it waiting for ever where the file is
// written in place (here: it has a second name): on Linux that lock does not
// meet the export's; on macOS, where it does, the export waits a while for
// it, as for another run's, then writes as a plain write would.
TEST(KeptFiles, AScriptsOwnLockIsNotWaitedForForEver) {
  fake::Session e;
  if (e.sb.runProgram("/bin/sh", {"-c", "command -v flock"}).status != 0) GTEST_SKIP() << "no flock here";
  e.p.json("GET", "/api/v1/governance/export", 200, kExportAnswer);
  const std::string file = e.sb.path("policies.json");
  e.sb.writeFile(file, std::string(100, 'o'));
  ASSERT_EQ(::link(file.c_str(), e.sb.path("second-name").c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  const fake::Result r = exportTo(e, file, "exec 9>>\"$1\"; flock 9;");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\u2713 Exported to " + file + "\n");
  EXPECT_EQ(e.sb.readFile("second-name"), kExportText);
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
