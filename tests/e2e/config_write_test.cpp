// How login writes the configuration file: a new file takes the old one's
// place whole, a link at the path stays a link, and whatever is no regular
// file is refused without being opened, changed or waited on.
#include "e2e/entries.h"
#include "e2e/fake_platform.h"
#include "e2e/rounds.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fake::Platform;
using fake::Sandbox;

const char* kOldConfig = R"({"server":"https://old.example","token":"old-token"})";

std::string savedFile(const std::string& server, const std::string& token) {
  return "{\n  \"server\": \"" + server + "\",\n  \"token\": \"" + token + "\"\n}";
}

// What sits at a path, a link not followed: its kind and mode, a link's text,
// a directory's names.
std::string describe(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  const std::string mode = std::to_string(st.st_mode & 07777);
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo " + mode;
  if (S_ISSOCK(st.st_mode)) return "socket " + mode;
  if (S_ISCHR(st.st_mode)) return "device " + mode;
  if (S_ISDIR(st.st_mode)) {
    std::string names;
    for (const std::string& n : fake::namesIn(path)) names += " " + n;
    return "directory " + mode + names;
  }
  return "file " + mode;
}

void makeSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// Whatever is no regular file at the path, or at the end of the links there,
// is refused once the platform has answered: nothing is opened there (a FIFO
// would hang the login), nothing changed, nothing left beside it.
TEST(ConfigWrite, OnlyARegularFileIsReplaced) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  struct Case {
    std::string name;
    std::string (Sandbox::*path)() const;
    std::function<void(const Sandbox&, const std::string& path)> make;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"fifo", &Sandbox::configFile, [](const Sandbox&, const std::string& f) { ::mkfifo(f.c_str(), 0644); },
       "not a regular file"},
      {"fifo as the dot-file", &Sandbox::dotFile,
       [](const Sandbox&, const std::string& f) { ::mkfifo(f.c_str(), 0644); }, "not a regular file"},
      {"link to /dev/null", &Sandbox::dotFile,
       [](const Sandbox&, const std::string& f) { ::symlink("/dev/null", f.c_str()); }, "not a regular file"},
      {"links to a fifo", &Sandbox::dotFile,
       [](const Sandbox& sb, const std::string& f) {
         ::mkfifo(sb.path("fifo").c_str(), 0644);
         ::symlink("fifo", sb.path("next").c_str());
         ::symlink("next", f.c_str());
       },
       "not a regular file"},
      {"socket", &Sandbox::dotFile, [](const Sandbox&, const std::string& f) { makeSocket(f); },
       "not a regular file"},
      // Standard output, whatever it is opened on, is no file of ours.
      {"link to /dev/stdout", &Sandbox::dotFile,
       [](const Sandbox&, const std::string& f) { ::symlink("/dev/stdout", f.c_str()); }, "not a regular file"},
      {"directory", &Sandbox::configFile,
       [](const Sandbox&, const std::string& f) { fs::create_directory(f); }, "is a directory"},
      {"link to a directory", &Sandbox::dotFile,
       [](const Sandbox& sb, const std::string& f) { ::symlink(sb.configDir().c_str(), f.c_str()); },
       "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const std::string path = (sb.*c.path)();
    fs::create_directories(sb.configDir() + "/pelkin");
    c.make(sb, path);
    const std::string dir = fs::path(path).parent_path().string();
    const std::string before = describe(path), devNull = describe("/dev/null");
    const std::set<std::string> names = fake::namesIn(dir), homeNames = fake::namesIn(sb.home());
    p.clearRequests();

    const fake::Result r = sb.run({"login", p.url(), "u", "pw"}, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: write config: " + path + ": " + c.reason + "\n");
    EXPECT_EQ(p.requestCount(), 1u);  // the login itself, answered before the save
    EXPECT_EQ(describe(path), before);
    EXPECT_EQ(describe("/dev/null"), devNull);
    EXPECT_EQ(fake::namesIn(dir), names);
    EXPECT_EQ(fake::namesIn(sb.home()), homeNames);
  }
}

// A link at the path stays a link: the file at the end of it (of a chain of
// them, relative ones too) is replaced by one of mode 0600, or created when
// the link dangles.
TEST(ConfigWrite, LinksStayAndTheirTargetIsReplaced) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  struct Case {
    std::string name;
    std::string (Sandbox::*path)() const;
    std::vector<std::pair<std::string, std::string>> links;  // path below home → link text
    bool targetExists;
  };
  const std::vector<Case> cases{
      {"link to a file", &Sandbox::dotFile, {{".pelkin.json", "@/store/real.json"}}, true},
      {"relative chain", &Sandbox::dotFile, {{".pelkin.json", "links/cfg"}, {"links/cfg", "../store/real.json"}},
       true},
      {"dangling link", &Sandbox::dotFile, {{".pelkin.json", "store/real.json"}}, false},
      {"dangling link as config.json", &Sandbox::configFile, {{".config/pelkin/config.json", "@/store/real.json"}},
       false},
  };
  std::vector<Case> all = cases;
#if defined(__linux__)
  // A regular file on a memory file system is a file like any other.
  const std::string shmFile = "/dev/shm/pelkin-config-" + std::to_string(::getpid()) + ".json";
  struct Cleanup {
    std::string file;
    ~Cleanup() { ::unlink(file.c_str()); }
  } cleanup{shmFile};
  all.push_back({"link into /dev/shm", &Sandbox::dotFile, {{".pelkin.json", shmFile}}, true});
#endif
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fs::create_directories(sb.path("store"));
    fs::create_directories(sb.path("links"));
    fs::create_directories(sb.configDir() + "/pelkin");
    const std::string& last = c.links.back().second;
    const std::string target = last.rfind("/dev/", 0) == 0 ? last : sb.path("store/real.json");
    if (c.targetExists) sb.writeFile(target, kOldConfig, 0644);
    for (const auto& [at, to] : c.links) {
      const std::string text = to[0] == '@' ? sb.home() + to.substr(1) : to;
      ASSERT_EQ(::symlink(text.c_str(), sb.path(at).c_str()), 0) << at;
    }
    const std::string path = (sb.*c.path)();
    const std::string linkBefore = describe(path);
    const std::set<std::string> homeNames = fake::namesIn(sb.home());

    const fake::Result r = sb.run({"login", p.url(), "u", "pw"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(describe(path), linkBefore);
    EXPECT_EQ(sb.readFile(target), savedFile(p.url(), "new-token"));
    EXPECT_EQ(sb.fileMode(target), 0600);
    const fs::path place(target);
    for (const std::string& n : fake::namesIn(place.parent_path().string())) {
      EXPECT_TRUE(n == place.filename().string() || n.find(place.filename().string()) == std::string::npos) << n;
    }
    EXPECT_EQ(fake::namesIn(sb.home()), homeNames);
  }
}

// A write that fails half-way (a full disk; here the file size limit, which
// ends it with an error, never a signal) leaves the old session as it was
// and no part of the new one anywhere.
TEST(ConfigWrite, AFailedWriteKeepsTheOldFile) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing file" : "no file yet");
    Sandbox sb;
    const std::string dir = sb.configDir() + "/pelkin";
    fs::create_directories(dir);
    if (existing) sb.writeFile(sb.configFile(), kOldConfig, 0644);

    const fake::Result r = sb.runProgram(
        "/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", PELKIN_BIN, "login", p.url(), "u", "pw"},
        10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: write config: write " + sb.configFile() + ": file too large\n");
    if (existing) {
      EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
      EXPECT_EQ(sb.fileMode(sb.configFile()), 0644);
      EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{"config.json"});
    } else {
      EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{});
    }
  }
}

// The file is its owner's alone and readable by its owner, whatever the
// umask; run as root (`sudo` keeps HOME), the new file keeps the old one's
// owner and group, so the user can still read the session.
TEST(ConfigWrite, TheFileIsTheOwnersWhateverTheUmask) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  struct Case {
    std::string name;
    bool existing;
    unsigned owner;  // of the existing file; 0 keeps the runner's
    std::string umask;
  };
  std::vector<Case> cases{
      {"new file, umask 0477", false, 0, "0477"},
      {"existing 0644 file, umask 0477", true, 0, "0477"},
      {"new file, umask 0777", false, 0, "0777"},
  };
  if (::geteuid() == 0) cases.push_back({"another user's file, run as root", true, 4242, "022"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fs::create_directories(sb.configDir() + "/pelkin");
    if (c.existing) sb.writeFile(sb.configFile(), kOldConfig, 0644);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(sb.configFile().c_str(), c.owner, c.owner + 1), 0);
    }
    struct stat before {};
    ::stat(sb.configFile().c_str(), &before);

    const fake::Result r = sb.runProgram(
        "/bin/sh", {"-c", "umask " + c.umask + " && exec \"$0\" \"$@\"", PELKIN_BIN, "login", p.url(), "u", "pw"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "new-token"));
    EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
    struct stat after {};
    ASSERT_EQ(::stat(sb.configFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.existing ? before.st_uid : ::geteuid());
    EXPECT_EQ(after.st_gid, c.existing ? before.st_gid : ::getegid());
    EXPECT_EQ(fake::namesIn(sb.configDir() + "/pelkin"), std::set<std::string>{"config.json"});
  }
}

// The directories login makes are the user's, exactly 0700, whatever the
// file-creation mask; one that is there already is left as it is.
TEST(ConfigWrite, DirectoriesItMakesAreTheUsers) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  for (const std::string umask : {"0177", "0277", "0377", "0777"}) {
    for (const bool configDirThere : {false, true}) {
      SCOPED_TRACE(umask + (configDirThere ? ", configuration directory there" : ""));
      Sandbox sb;
      if (configDirThere) {
        fs::create_directories(sb.configDir());
        ::chmod(sb.configDir().c_str(), 0751);
      }
      const fake::Result r = sb.runProgram(
          "/bin/sh", {"-c", "umask " + umask + " && exec \"$0\" \"$@\"", PELKIN_BIN, "login", p.url(), "u", "pw"}, 10);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sb.fileMode(sb.configDir()), configDirThere ? 0751 : 0700);
      EXPECT_EQ(sb.fileMode(sb.configDir() + "/pelkin"), 0700);
      EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
      EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "new-token"));
    }
  }
}

// Standard output opened on a regular file is the run's own, not a place
// for the session: a configuration that leads there is refused, and the
// file the output goes to keeps what the run wrote to it.
TEST(ConfigWrite, TheRunsOwnOutputIsNoPlaceForTheSession) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  Sandbox sb;
  ASSERT_EQ(::symlink("/dev/stdout", sb.dotFile().c_str()), 0);
  const std::string out = sb.path("out.txt");
  const fake::Result r = sb.runProgram(
      "/bin/sh", {"-c", "echo HEADER > \"$1\"; exec \"$0\" login \"$2\" u pw >> \"$1\"", PELKIN_BIN, out, p.url()}, 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write config: " + sb.dotFile() + ": is one of the run's own open files\n");
  EXPECT_EQ(sb.readFile(out), "HEADER\n");
  EXPECT_EQ(describe(sb.dotFile()), "link -> /dev/stdout");
}

// In a directory that takes no new file, the user's own configuration is
// saved in place, as a plain write would save it: the new record, mode 0600,
// nothing beside it. Another user's file there is not made the user's and
// not left readable by its owner: the login fails and leaves it as it was.
TEST(ConfigWrite, ADirectoryThatTakesNoNewFileIsSavedInPlace) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  std::string asUser;
  uid_t user = ::geteuid();
  if (user == 0) {
    // Root writes anywhere: the login runs as nobody instead.
#if defined(__linux__)
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    user = 65534;
#else
    GTEST_SKIP() << "run as a user to see permissions refuse";
#endif
  }
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the user's own file" : "another user's file");
    if (!own && ::geteuid() != 0) continue;  // only root makes another user's file
    Sandbox sb;
    for (const std::string& d : {sb.root(), sb.home(), sb.cwd()}) ::chmod(d.c_str(), 0755);
    const std::string dir = sb.configDir() + "/pelkin";
    fs::create_directories(dir);
    ::chmod(sb.configDir().c_str(), 0755);
    sb.writeFile(sb.configFile(), kOldConfig, 0666);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(sb.configFile().c_str(), own ? user : 4242, own ? 65534 : 4242), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const fake::Result r =
        sb.runProgram("/bin/sh", {"-c", "exec " + asUser + "\"$0\" login \"$1\" u pw", PELKIN_BIN, p.url()});
    ::chmod(dir.c_str(), 0755);
    if (own) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "new-token"));
      EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: write config: chmod " + sb.configFile() + ": operation not permitted\n");
      EXPECT_EQ(sb.readFile(sb.configFile()), kOldConfig);
      EXPECT_EQ(sb.fileMode(sb.configFile()), 0666);
    }
    EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{"config.json"});
  }
}

// Every name of the configuration holds the new record, so that no old
// token stays readable under a second name; and the file is the owner's
// alone, mode 0600 and no ACL, whatever ACL its directory passes on or the
// old file had.
TEST(ConfigWrite, EveryNameHoldsTheNewRecordAndNoAclWidensIt) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  Sandbox sb;
  fs::create_directories(sb.configDir() + "/pelkin");
  sb.writeFile(sb.configFile(), kOldConfig, 0644);
  ASSERT_EQ(::link(sb.configFile().c_str(), sb.path("second-name").c_str()), 0);
  fake::Result r = sb.run({"login", p.url(), "u", "pw"}, 10);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "new-token"));
  EXPECT_EQ(sb.readFile("second-name"), savedFile(p.url(), "new-token"));
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
  EXPECT_EQ(fake::namesIn(sb.configDir() + "/pelkin"), std::set<std::string>{"config.json"});

#if defined(__linux__)
  // daemon may read and write: on the directory, for what is made in it,
  // and on an old file of its own.
  const std::string daemonMay =
      fake::accessAcl({{0x01, 6, fake::kNoId}, {0x02, 6, 1}, {0x04, 4, fake::kNoId}, {0x10, 6, fake::kNoId},
                       {0x20, 4, fake::kNoId}});
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an old file with an ACL" : "no file yet");
    Sandbox acl;
    const std::string dir = acl.configDir() + "/pelkin";
    fs::create_directories(dir);
    if (::setxattr(dir.c_str(), "system.posix_acl_default", daemonMay.data(), daemonMay.size(), 0) != 0) {
      GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
    }
    if (existing) {
      acl.writeFile(acl.configFile(), kOldConfig, 0644);
      ASSERT_EQ(::setxattr(acl.configFile().c_str(), "system.posix_acl_access", daemonMay.data(), daemonMay.size(), 0),
                0);
    }
    r = acl.run({"login", p.url(), "u", "pw"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(acl.readFile(acl.configFile()), savedFile(p.url(), "new-token"));
    EXPECT_EQ(acl.fileMode(acl.configFile()), 0600);
    EXPECT_EQ(fake::attributesOf(acl.configFile()), "");
    EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{"config.json"});
  }
#endif
}

// A link to a file whose name is as long as names may be: the new file
// beside it still gets a name the system takes.
TEST(ConfigWrite, ALongTargetNameStillFits) {
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  for (const size_t length : {size_t{200}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    Sandbox sb;
    fs::create_directories(sb.path("store"));
    // Two-byte characters, so that a cut could fall inside one.
    std::string name = "c";
    while (name.size() + 2 <= length) name += "\u00e9";
    name.resize(length, 'x');
    const std::string target = sb.path("store/" + name);
    ASSERT_EQ(::symlink(target.c_str(), sb.dotFile().c_str()), 0);

    const fake::Result r = sb.run({"login", p.url(), "u", "pw"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.readFile(target), savedFile(p.url(), "new-token"));
    EXPECT_EQ(fake::namesIn(sb.path("store")), std::set<std::string>{name});
  }
}

// A signal that ends the run while the new file is being written (it holds
// the new token) leaves no copy of it behind: the run still ends by that
// signal, with the old file or the new one whole at the path. The platform's
// large token keeps the new file there for a while, and the test sends the
// signal as soon as it sees it.
TEST(ConfigWrite, ASignalLeavesNoCopyOfTheToken) {
  const std::string token = "tok-" + std::string(900 << 10, 's');
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":")" + token + "\"}");
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};
#if defined(__linux__)
  // The two the C library keeps for itself and leaves out of any mask it is
  // given; their default action ends a process all the same.
  signals.insert(signals.end(), {32, 33});
#endif
  for (const int sig : signals) {
    SCOPED_TRACE(sig);
    int caught = 0;
    for (int attempt = 0; attempt < 20 && caught < 2; ++attempt) {
      Sandbox sb;
      const std::string dir = sb.configDir() + "/pelkin";
      fs::create_directories(dir);
      sb.writeFile(sb.configFile(), kOldConfig, 0600);
      const std::string pidFile = sb.path("pid");
      fake::Result r;
      std::atomic<bool> finished{false};
      std::thread run([&] {
        r = sb.runProgram("/bin/sh", {"-c", "echo $$ > \"$1\" && exec \"$0\" login \"$2\" u pw", PELKIN_BIN, pidFile,
                                      p.url()},
                          20);
        finished = true;
      });
      // Watch for the hidden file beside config.json, then signal at once.
      // The watch ends with the run; the deadline only bounds it, and must
      // outlast a slow run on a busy machine, which a missed look would
      // waste.
      bool sent = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (!sent && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& n : fake::namesIn(dir)) {
          if (n.rfind(".config.json.", 0) != 0) continue;
          const pid_t pid = static_cast<pid_t>(std::stol(sb.readFile(pidFile)));
          sent = ::kill(pid, sig) == 0;
          break;
        }
        if (!sent && finished) break;
      }
      run.join();
      if (!sent) continue;  // the file came and went between two looks
      ++caught;
      EXPECT_EQ(r.status, 128 + sig) << r.err;
      EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{"config.json"});
      const std::string now = sb.readFile(sb.configFile());
      EXPECT_TRUE(now == kOldConfig || now == savedFile(p.url(), token)) << now.substr(0, 80);
      EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
    }
    EXPECT_GT(caught, 0) << "never saw the new file in 20 logins";
  }
}

// Logins at the same moment (terminals, CI jobs): the platform holds each
// answer until the whole round has asked (a round fits in the fake
// platform's threads; one that does not fill up is let go after 2 s), so that
// all of them save at once. All succeed; the file is always one of the two
// records whole, never a mix.
TEST(ConfigWrite, LoginsAtOnceLeaveOneWholeRecord) {
  constexpr int kRounds = 17, kPairsPerRound = 3, kPerRound = 2 * kPairsPerRound;
  const std::string longToken = "tok-b-" + std::string(400, 'b');
  fake::RoundGate gate(kPerRound);
  Platform p;
  p.on("POST", "/api/v1/auth/login", [&](const fake::Request& req) {
    gate.arrive();
    const bool a = req.body.find(R"("username":"a")") != std::string::npos;
    return fake::Reply{200, std::string(R"({"token":")") + (a ? "tok-a" : longToken) + "\"}"};
  });
  Sandbox sb;
  // Each round: its logins in the background, then a line of their exit
  // statuses, the file, and "#" on a line of its own.
  const std::string script =
      "r=0\n"
      "while [ $r -lt " + std::to_string(kRounds) + " ]; do\n"
      "  pids=; i=0\n"
      "  while [ $i -lt " + std::to_string(kPairsPerRound) + " ]; do\n"
      "    \"$0\" login \"$1\" a pw >/dev/null & pids=\"$pids $!\"\n"
      "    \"$0\" login \"$1\" b pw >/dev/null & pids=\"$pids $!\"\n"
      "    i=$((i+1))\n"
      "  done\n"
      "  for pid in $pids; do wait $pid; printf '%s' $?; done\n"
      "  echo; cat \"$2\"; printf '\\n#\\n'\n"
      "  r=$((r+1))\n"
      "done\n";
  const fake::Result r = sb.runProgram("/bin/sh", {"-c", script, PELKIN_BIN, p.url(), sb.configFile()}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.requestCount(), size_t{kRounds * kPerRound});

  const std::string recordA = savedFile(p.url(), "tok-a"), recordB = savedFile(p.url(), longToken);
  const std::vector<fake::Round> rounds = fake::splitRounds(r.out, kPerRound);
  for (size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].statuses, std::string(kPerRound, '0') + "\n") << "round " << i;
    EXPECT_TRUE(rounds[i].text == recordA || rounds[i].text == recordB) << "round " << i << ":\n" << rounds[i].text;
  }
  EXPECT_EQ(rounds.size(), size_t{kRounds});
  EXPECT_EQ(fake::namesIn(sb.configDir() + "/pelkin"), std::set<std::string>{"config.json"});
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
}

// The same where the file is written in place (it has a second name): the
// runs write one after the other, each from the length the last one left,
// so the file is always one record whole, as a plain write of it leaves it,
// under both names. Records of three lengths make a mix show: a shorter one
// written over a longer one and not cut to its length.
TEST(ConfigWrite, LoginsAtOnceOnAFileWithTwoNamesLeaveOneWholeRecord) {
  constexpr int kRounds = 50, kPerRound = 3;
  const std::map<std::string, std::string> tokens = {
      {"a", "tok-a"}, {"b", "tok-b-" + std::string(64 << 10, 'b')}, {"c", "tok-c-" + std::string(1000, 'c')}};
  fake::RoundGate gate(kPerRound);
  Platform p;
  p.on("POST", "/api/v1/auth/login", [&](const fake::Request& req) {
    gate.arrive();
    std::string token;
    for (const auto& [user, t] : tokens) {
      if (req.body.find(R"("username":")" + user + "\"") != std::string::npos) token = t;
    }
    return fake::Reply{200, R"({"token":")" + token + "\"}"};
  });
  Sandbox sb;
  fs::create_directories(sb.configDir() + "/pelkin");
  sb.writeFile(sb.configFile(), kOldConfig, 0600);
  ASSERT_EQ(::link(sb.configFile().c_str(), sb.path("second-name").c_str()), 0);
  // Each round: its logins in the background, then their exit statuses, the
  // file by its second name, and "#" on a line of its own.
  const std::string script =
      "r=0\n"
      "while [ $r -lt " + std::to_string(kRounds) + " ]; do\n"
      "  pids=\n"
      "  for user in b c a; do \"$0\" login \"$1\" $user pw >/dev/null & pids=\"$pids $!\"; done\n"
      "  for pid in $pids; do wait $pid; printf '%s' $?; done\n"
      "  echo; cat \"$2\"; printf '\\n#\\n'\n"
      "  r=$((r+1))\n"
      "done\n";
  const fake::Result r = sb.runProgram("/bin/sh", {"-c", script, PELKIN_BIN, p.url(), sb.path("second-name")}, 120);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::set<std::string> records;
  for (const auto& [user, token] : tokens) records.insert(savedFile(p.url(), token));
  const std::vector<fake::Round> rounds = fake::splitRounds(r.out, kPerRound);
  int mixed = 0;
  for (size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].statuses, std::string(kPerRound, '0') + "\n") << "round " << i;
    if (records.count(rounds[i].text) == 0) ++mixed;
  }
  EXPECT_EQ(rounds.size(), size_t{kRounds});
  EXPECT_EQ(mixed, 0) << "rounds that left no whole record";
  struct stat st {};
  ASSERT_EQ(::stat(sb.configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(fake::namesIn(sb.configDir() + "/pelkin"), std::set<std::string>{"config.json"});
  EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
}

// A directory that takes new files but lets none be renamed or removed
// (append-only) gets no hidden file beside the configuration, which would
// hold the new token for good: the file is written in place, or made there.
TEST(ConfigWrite, ADirectoryThatLetsNothingBeRemovedGetsNoCopy) {
#if defined(__linux__)
  if (::geteuid() != 0) GTEST_SKIP() << "making a directory append-only needs root";
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "an old file" : "no file yet");
    Sandbox sb;
    const std::string dir = sb.configDir() + "/pelkin";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);  // as login makes it: an append-only directory's mode cannot change
    if (existing) sb.writeFile(sb.configFile(), kOldConfig, 0644);
    const fake::Result r = sb.runProgram(
        "/bin/sh", {"-c", "chattr +a \"$1\" || exit 99; \"$0\" login \"$2\" u pw; s=$?; chattr -a \"$1\"; exit $s",
                    PELKIN_BIN, dir, p.url()},
        10);
    if (r.status == 99) GTEST_SKIP() << "no append-only directory here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.readFile(sb.configFile()), savedFile(p.url(), "new-token"));
    EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
    EXPECT_EQ(fake::namesIn(dir), std::set<std::string>{"config.json"});
  }
#else
  GTEST_SKIP() << "chattr is Linux's";
#endif
}

// A configuration written in place (here: it has a second name) keeps no
// entry of an old ACL: the mode's 0600 masks such an entry, but a later
// `chmod g+r` would make it count again. As a new file, it has no ACL.
TEST(ConfigWrite, AFileWrittenInPlaceLosesItsAcl) {
#if defined(__linux__)
  Platform p;
  p.json("POST", "/api/v1/auth/login", 200, R"({"token":"new-token"})");
  for (const int mode : {0644, 0600}) {
    SCOPED_TRACE(mode);
    // user:daemon:rw- beside the owner's, group's and others' bits; the mask
    // is the mode's group bits.
    const uint16_t mask = static_cast<uint16_t>((mode >> 3) & 7);
    const std::string daemonMay = fake::accessAcl({{0x01, 6, fake::kNoId}, {0x02, 6, 1}, {0x04, 4, fake::kNoId},
                                                   {0x10, mask, fake::kNoId}, {0x20, 4, fake::kNoId}});
    Sandbox sb;
    fs::create_directories(sb.configDir() + "/pelkin");
    sb.writeFile(sb.configFile(), kOldConfig, mode);
    if (::setxattr(sb.configFile().c_str(), "system.posix_acl_access", daemonMay.data(), daemonMay.size(), 0) != 0) {
      GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
    }
    ASSERT_EQ(::link(sb.configFile().c_str(), sb.path("second-name").c_str()), 0);
    const fake::Result r = sb.run({"login", p.url(), "u", "pw"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.readFile("second-name"), savedFile(p.url(), "new-token"));
    EXPECT_EQ(sb.fileMode(sb.configFile()), 0600);
    EXPECT_EQ(fake::attributesOf(sb.configFile()), "");
  }
#else
  GTEST_SKIP() << "the ACL is set here as Linux keeps it";
#endif
}

}  // namespace
