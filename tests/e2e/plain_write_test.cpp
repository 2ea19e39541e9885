// An export leaves a file as a plain write of the same bytes (`cat > PATH`)
// would leave it: text, owner, group, mode, link count, ACL, extended
// attributes and every name of the file. Each scene is built twice, the
// export runs in one and `cat` in the other, and what a user sees of the
// two is compared; where the export fails, what it left is compared with
// the scene as it was before. Scenes that need root, an ACL, extended
// attributes, a lease or a mount namespace are skipped where those cannot
// be had.
#include "e2e/entries.h"
#include "e2e/fake_platform.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An answer whose text is about 36 KB, so that a small file system can hold
// it once but not twice.
const std::string kPolicy(36000, 'x');
const std::string kAnswer = R"({"policies":[")" + kPolicy + R"("]})";
const std::string kText = "{\n  \"policies\": [\n    \"" + kPolicy + "\"\n  ]\n}";

bool isRoot() { return ::geteuid() == 0; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#if defined(__linux__)
// chattr's flags that say how the system treats a file (lsattr shows them
// beside those that say how the file system lays out its data).
constexpr int kUserFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_IMMUTABLE_FL | FS_APPEND_FL |
                           FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL;

// A file's flags of those, as text; "" where it has none.
std::string flagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  int flags = 0;
  if (fd < 0) return "";
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  ::close(fd);
  char text[32];
  std::snprintf(text, sizeof text, " flags %x", static_cast<unsigned>(flags & kUserFlags));
  return (flags & kUserFlags) != 0 ? text : "";
}

// Sets chattr's flags on a file or directory while it lives, so that the
// scene's directory can be removed after.
class InodeFlags {
 public:
  // `why` says why they cannot be set here.
  InodeFlags(const std::string& path, int flags, std::string& why) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0 || (now |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now)) != 0) {
      why = "no inode flags to be had here: " + std::string(std::strerror(errno));
    } else {
      flags_ = flags;
    }
    if (fd >= 0) ::close(fd);
  }
  ~InodeFlags() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int now = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0) {
      now &= ~flags_;
      ::ioctl(fd, FS_IOC_SETFLAGS, &now);
    }
    if (fd >= 0) ::close(fd);
  }
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;

 private:
  std::string path_;
  int flags_ = 0;
};
#else
std::string flagsOf(const std::string&) { return ""; }
#endif

// What a user sees below a directory: each entry's kind, mode, owner and
// group, link count, text, attributes and flags, and which names are one
// file.
std::string seen(const std::string& dir) {
  std::ostringstream out;
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names;
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
  for (const std::string& path : entries) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string name = path.substr(dir.size() + 1);
    if (name.size() > 120) name = "(" + std::to_string(name.size()) + " bytes) ..." + name.substr(name.size() - 40);
    char line[128];
    std::snprintf(line, sizeof line, " %04o %u:%u links %u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<unsigned>(st.st_nlink));
    out << name << (S_ISREG(st.st_mode) ? ": file" : S_ISDIR(st.st_mode) ? ": directory" : ": other") << line
        << fake::attributesOf(path);
    if (S_ISREG(st.st_mode)) {
      out << flagsOf(path) << " text " << readAll(path).size() << " bytes: " << readAll(path).substr(0, 48);
    }
    if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(path).string();
    out << "\n";
    names[{st.st_dev, st.st_ino}].push_back(name);
  }
  for (const auto& [file, all] : names) {
    if (all.size() < 2) continue;
    out << "one file:";
    for (const std::string& n : all) out << " " << n;
    out << "\n";
  }
  return out.str();
}

// Holds a read lease on a file from another process, as a file server
// does, until someone opens the file for writing: then it lets go.
class LeaseHolder {
 public:
  // `why` says why no lease could be had.
  LeaseHolder(const std::string& file, std::string& why) {
#if defined(__linux__)
    int ready[2];
    if (::pipe(ready) != 0) {
      why = "no pipe";
      return;
    }
    sigset_t io, before;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    ::pthread_sigmask(SIG_BLOCK, &io, &before);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls a child of a threaded process may make.
      ::close(ready[0]);
      const int fd = ::open(file.c_str(), O_RDONLY);
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1 || ok != 'y') ::_exit(1);
      int sig = 0;
      sigwait(&io, &sig);
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(ready[1]);
    char ok = 'n';
    if (pid_ < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 'y') why = "no lease to be had on this file system";
    ::close(ready[0]);
#else
    (void)file;
    why = "leases are Linux's";
#endif
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

 private:
  pid_t pid_ = -1;
};

struct Scene {
  std::string name;
  std::string target;  // below the scene's directory
  // Builds the scene in its directory: "" or why it cannot be built here.
  // What it holds (a lease) lives while the scene runs.
  std::function<std::string(const std::string& dir, std::shared_ptr<void>& holds)> make;
  std::string setup = "";   // shell, in the scene's directory, before the "before" look
  std::string around = "";  // shell, in the write's own shell just before it
  bool asNobody = false;    // the write runs as nobody, in a directory of nobody's
  bool smallFileSystem = false;  // the directory is a 64 KiB memory file system of its own
  bool fails = false;       // the export fails: it must leave what was there
  std::string reason = "";  // where it fails: the reason after the path, when it matters
};

struct Outcome {
  fake::Result r;
  std::string before, after;
};

// Builds the scene in `dir` and runs `write` there; `write` gets the target
// (absolute) as its last argument.
Outcome play(const fake::Session& e, const Scene& s, const std::string& dir, std::vector<std::string> write) {
  fs::create_directories(dir);
  std::shared_ptr<void> holds;
  Outcome o;
  if (s.make) {
    const std::string why = s.make(dir, holds);
    if (!why.empty()) {
      o.r.err = why;
      return o;
    }
  }
  const std::string target = dir + "/" + s.target;
  if (s.asNobody) {
    ::chown(dir.c_str(), 65534, 65534);
    write.insert(write.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  // The scene's own file system is gone with its namespace: what it left is
  // copied out before that.
  const std::string look = s.smallFileSystem ? "cp -a . \"$D.before\"; " : "";
  const std::string keep = s.smallFileSystem ? "cp -a . \"$D.after\"; " : "";
  std::string script = "D=$0; ";
  if (s.smallFileSystem) script += "mount -t tmpfs -o size=64k tmpfs \"$D\" || exit 99; ";
  script += "cd \"$D\" || exit 98; " + s.setup + look + "( " + s.around + " exec \"$@\" ); s=$?; " + keep + "exit $s";
  std::vector<std::string> argv = {"-c", script, dir};
  if (s.smallFileSystem) argv.insert(argv.begin(), {"-m", "/bin/sh"});
  argv.insert(argv.end(), write.begin(), write.end());
  argv.push_back(target);
  if (!s.smallFileSystem) o.before = seen(dir);
  o.r = e.sb.runProgram(s.smallFileSystem ? "/usr/bin/unshare" : "/bin/sh", argv);
  o.before = s.smallFileSystem ? seen(dir + ".before") : o.before;
  o.after = seen(s.smallFileSystem ? dir + ".after" : dir);
  return o;
}

TEST(PlainWrite, AnExportLeavesWhatCatWouldLeave) {
  fake::Session e(fake::Platform::Scheme::Https);
  // Where nobody, too, may read it.
  e.sb.writeFile(e.sb.path("ca.pem"), readAll(fake::TestPKI::get().caCertPath), 0644);
  e.sb.setEnv("PELKIN_CA_CERT", e.sb.path("ca.pem"));
  e.p.json("GET", "/api/v1/governance/export", 200, kAnswer);
  for (const std::string& d : {e.sb.root(), e.sb.home(), e.sb.cwd()}) ::chmod(d.c_str(), 0755);
  const std::string text = e.sb.path("text");
  e.sb.writeFile(text, kText, 0644);
  const std::string old(4000, 'o');
  auto file = [](const std::string& dir, const std::string& name, const std::string& content, int mode) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
  };
  auto plainFile = [&](const std::string& dir, std::shared_ptr<void>&) {
    file(dir, "f.json", old, 0640);
    return std::string();
  };

  // Both copies of a scene lie at paths of one length: the long path is made
  // to be as long as the system takes in both.
  const std::string pelkinDir = e.sb.path("pelkin"), catDir = e.sb.path("by-cat");
  const size_t longest = PATH_MAX - 6;  // with its terminating zero, a few bytes short of the limit
  std::string deep;
  while (pelkinDir.size() + 1 + deep.size() + 100 + 7 < longest) deep += std::string(100, 'd') + "/";
  deep += std::string(longest - pelkinDir.size() - 1 - deep.size() - 6, 'd') + "/";
  const std::string longTarget = deep + "f.json";

  std::vector<Scene> scenes = {
      {"a plain file", "f.json", plainFile},
      {"a file with a second name", "f.json",
       [&](const std::string& dir, std::shared_ptr<void>&) {
         ::link(file(dir, "f.json", old, 0640).c_str(), (dir + "/second-name").c_str());
         return std::string();
       }},
      {"a file a script holds open as descriptor 3", "f.json", plainFile, "", "exec 3<>f.json;"},
      {"the key log of the run's own TLS library", "keys.log",
       [&](const std::string& dir, std::shared_ptr<void>&) {
         file(dir, "keys.log", "# old keys\n", 0600);
         return std::string();
       },
       "", "SSLKEYLOGFILE=keys.log; export SSLKEYLOGFILE;"},
      {"a path as long as the system takes", longTarget,
       [&](const std::string& dir, std::shared_ptr<void>&) {
         fs::create_directories(dir + "/" + deep);
         file(dir, longTarget, old, 0640);
         return std::string();
       }},
      {"a file under another process's lease", "f.json",
       [&](const std::string& dir, std::shared_ptr<void>& holds) {
         file(dir, "f.json", old, 0640);
         std::string why;
         auto holder = std::make_shared<LeaseHolder>(dir + "/f.json", why);
         holds = holder;
         return why;
       }},
      {"a size limit the text does not fit", "f.json", plainFile, "", "ulimit -f 20;", false, false, true},
  };
  if (e.sb.runProgram("/bin/sh", {"-c", "command -v flock"}).status == 0) {
    scenes.push_back({"a file a script holds open for appending under a lock", "f.json", plainFile, "",
                      "exec 9>>f.json; flock 9;"});
    scenes.push_back({"a file a script holds open for reading and writing under a lock", "f.json", plainFile, "",
                      "exec 9<>f.json; flock 9;"});
  }
#if defined(__linux__)
  auto withAttribute = [&](const std::string& name, const std::string& value, int mode) {
    return [&, name, value, mode](const std::string& dir, std::shared_ptr<void>&) {
      const std::string path = file(dir, "f.json", old, mode);
      if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        return "no " + name + " on this file system: " + std::string(std::strerror(errno));
      }
      return std::string();
    };
  };
  // user:daemon:rw- on a 0640 file, mask rw-.
  const std::string acl = fake::accessAcl(
      {{0x01, 6, fake::kNoId}, {0x02, 6, 1}, {0x04, 4, fake::kNoId}, {0x10, 6, fake::kNoId}, {0x20, 0, fake::kNoId}});
  scenes.push_back({"a file with an ACL", "f.json", withAttribute("system.posix_acl_access", acl, 0640)});
  scenes.push_back({"a file with an extended attribute", "f.json", withAttribute("user.origin", "build-42", 0644)});
  if (isRoot() && ::access("/usr/bin/setpriv", X_OK) == 0) {
    scenes.push_back({"another user's file the user may write", "f.json",
                      [&](const std::string& dir, std::shared_ptr<void>&) {
                        ::chown(file(dir, "f.json", old, 0666).c_str(), 4242, 4242);
                        return std::string();
                      },
                      "", "", true});
  }
  if (isRoot() && e.sb.runProgram("/usr/bin/unshare", {"-m", "/bin/true"}).status == 0) {
    // Room for the text where the old one was, not for a second copy.
    scenes.push_back({"a nearly full file system", "f.json", nullptr, "head -c 40000 /dev/zero > f.json; ", "",
                      false, true});
    // Room for neither.
    scenes.push_back({"a full file system", "f.json", nullptr,
                      "head -c 40000 /dev/zero > filler; head -c 4000 /dev/zero > f.json; ", "", false, true, true});
    // No room for a new file: the one the export made goes again, and
    // nothing was there to put back.
    scenes.push_back({"a new file on a full file system", "new.json", nullptr, "head -c 40000 /dev/zero > filler; ",
                      "", false, true, true, "no space left on device"});
  }
  // Flags a user sets (no dump, no access times), which a plain write keeps.
  auto withFlags = [&](const std::string& name, int flags) {
    return [&, name, flags](const std::string& dir, std::shared_ptr<void>& holds) {
      file(dir, "f.json", old, 0640);
      std::string why;
      holds = std::make_shared<InodeFlags>(dir + "/" + name, flags, why);
      return why;
    };
  };
  scenes.push_back({"a file with flags a user sets", "f.json", withFlags("f.json", FS_NODUMP_FL | FS_NOATIME_FL)});
  // A directory that passes a flag on to what is made in it, which the old
  // file does not have.
  scenes.push_back({"a directory that passes on a flag the file lacks", "f.json", withFlags(".", FS_NOATIME_FL)});
  if (isRoot()) {
    // Append-only: new files may be made there, none renamed or removed.
    auto appendOnly = [&](bool existing) {
      return [&, existing](const std::string& dir, std::shared_ptr<void>& holds) {
        if (existing) file(dir, "f.json", old, 0640);
        std::string why;
        holds = std::make_shared<InodeFlags>(dir, FS_APPEND_FL, why);
        return why;
      };
    };
    scenes.push_back({"a file in a directory that lets nothing be removed", "f.json", appendOnly(true)});
    scenes.push_back({"a new file in a directory that lets nothing be removed", "new.json", appendOnly(false)});
  }
#endif

  const std::vector<std::string> exportWrite = {PELKIN_BIN, "governance", "export"};
  const std::vector<std::string> catWrite = {"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"", text};
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    fs::remove_all(pelkinDir);
    fs::remove_all(catDir);
    for (const std::string& d : {pelkinDir, catDir}) {
      fs::remove_all(d + ".before");
      fs::remove_all(d + ".after");
    }
    const Outcome exported = play(e, s, pelkinDir, exportWrite);
    if (exported.r.status == -1 && !exported.r.err.empty()) {
      std::printf("[ SKIPPED  ] %s: %s\n", s.name.c_str(), exported.r.err.c_str());
      continue;
    }
    const std::string target = pelkinDir + "/" + s.target;
    if (s.fails) {
      EXPECT_EQ(exported.r.status, 1);
      EXPECT_EQ(exported.r.out, "");
      EXPECT_NE(exported.r.err.find("Error writing file: write " + target + ": "), std::string::npos) << exported.r.err;
      if (!s.reason.empty()) EXPECT_EQ(exported.r.err, "Error writing file: write " + target + ": " + s.reason + "\n");
      EXPECT_EQ(exported.after, exported.before);
      continue;
    }
    EXPECT_EQ(exported.r.status, 0) << exported.r.err;
    EXPECT_EQ(exported.r.out, "\u2713 Exported to " + target + "\n");
    const Outcome plain = play(e, s, catDir, catWrite);
    EXPECT_EQ(plain.r.status, 0) << plain.r.err;
    EXPECT_EQ(exported.after, plain.after);
    EXPECT_NE(exported.after, exported.before);
  }
}

}  // namespace
