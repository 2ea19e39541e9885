#include "core/platform.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace pelkin::platform {

namespace {
std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::string> homeDir() { return envValue("HOME"); }

std::optional<std::string> userConfigDir() { return userConfigDirFor(homeDir(), envValue("XDG_CONFIG_HOME")); }

std::optional<std::string> userConfigDirFor(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdgConfigHome) {
#if defined(__APPLE__)
  (void)xdgConfigHome;
#else
  if (xdgConfigHome && !xdgConfigHome->empty() && (*xdgConfigHome)[0] == '/') return xdgConfigHome;
#endif
  if (!home || home->empty()) return std::nullopt;
#if defined(__APPLE__)
  return *home + "/Library/Application Support";
#else
  return *home + "/.config";
#endif
}

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::optional<std::string> systemRootsFile() {
  // Without it the TLS library's built-in store serves (the system's bundle
  // on Linux; on macOS the roots the TLS library was built to trust, with
  // Homebrew's curl and OpenSSL the bundle of its ca-certificates formula,
  // not the keychain).
  return envValue("SSL_CERT_FILE");
}

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace pelkin::platform

namespace pelkin {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

}  // namespace pelkin

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#elif defined(__APPLE__)
#include <sys/acl.h>
#include <sys/xattr.h>
#endif

namespace pelkin::platform {
void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    const int held = ::open("/dev/null", (fd == 2 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

DescriptorDirectory descriptorDirectory(int dirfd) {
  struct stat dir, own;
  if (::fstat(dirfd, &dir) != 0) return DescriptorDirectory::None;
  auto same = [&](const char* path) {
    return ::stat(path, &own) == 0 && own.st_dev == dir.st_dev && own.st_ino == dir.st_ino;
  };
#if defined(__linux__)
  // /dev/fd leads to /proc/self/fd; a thread's own list is /proc/thread-self/fd.
  if (same("/proc/self/fd") || same("/proc/thread-self/fd")) return DescriptorDirectory::Own;
  // Anywhere else in the process file system, links are the system's own
  // (another process's descriptors, its working directory): their text is
  // not a name of the file they lead to.
  struct statfs fs;
  constexpr long kProcessFileSystem = 0x9fa0;
  if (::fstatfs(dirfd, &fs) == 0 && static_cast<long>(fs.f_type) == kProcessFileSystem) {
    return DescriptorDirectory::Other;
  }
  return DescriptorDirectory::None;
#else
  // macOS lists only the process's own, under /dev/fd.
  return same("/dev/fd") ? DescriptorDirectory::Own : DescriptorDirectory::None;
#endif
}

int openDirectory(const std::string& path) { return openDirectoryAt(AT_FDCWD, path); }

int openDirectoryAt(int at, const std::string& path) {
#if defined(__linux__)
  // A directory the user may search but not read opens for this much.
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
#if defined(O_SEARCH)
  const int fd = ::openat(at, path.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
#endif
  return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

namespace {
#if defined(__linux__) || defined(__APPLE__)
// The system's calls on a descriptor's extended attributes; macOS's take an
// offset (for resource forks) and options as well.
ssize_t listAttributes(int fd, char* buf, size_t size) {
#if defined(__APPLE__)
  return ::flistxattr(fd, buf, size, 0);
#else
  return ::flistxattr(fd, buf, size);
#endif
}
ssize_t getAttribute(int fd, const char* name, void* buf, size_t size) {
#if defined(__APPLE__)
  return ::fgetxattr(fd, name, buf, size, 0, 0);
#else
  return ::fgetxattr(fd, name, buf, size);
#endif
}
bool setAttribute(int fd, const char* name, const std::string& value) {
#if defined(__APPLE__)
  return ::fsetxattr(fd, name, value.data(), value.size(), 0, 0) == 0;
#else
  return ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
#endif
}
bool removeAttribute(int fd, const char* name) {
#if defined(__APPLE__)
  return ::fremovexattr(fd, name, 0) == 0 || errno == ENOATTR;
#else
  return ::fremovexattr(fd, name) == 0 || errno == ENODATA;
#endif
}

// Every extended attribute of an open file, by name; false when they
// cannot be read. A file system without them has none.
bool readAttributes(int fd, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = listAttributes(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : listAttributes(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: ask again
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    for (;;) {
      const ssize_t size = getAttribute(fd, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<size_t>(size));
      const ssize_t got = size == 0 ? 0 : getAttribute(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) return false;
    }
    out.emplace_back(name, std::move(value));
  }
  std::sort(out.begin(), out.end());
  return true;
}
#endif

#if defined(__linux__)
// Linux keeps a file's access ACL as this attribute.
bool isAcl(const std::string& name) { return name == "system.posix_acl_access"; }
#else
// macOS keeps the ACL apart from the attributes it lists.
bool isAcl(const std::string&) { return false; }
#endif

#if defined(__APPLE__)
// macOS's ACL calls, as its acl(3) pages document them: acl_get_fd_np gives
// the file's extended ACL, or nothing with ENOENT where it has none; an ACL
// that is there may still hold no entry (one set as acl_init(0) is stored,
// not removed), and it counts as none. acl_get_entry walks the entries,
// ACL_FIRST_ENTRY then ACL_NEXT_ENTRY, returning 0 for each and -1 past the
// last. An ACL goes as `chmod -N` takes it: a file security descriptor whose
// ACL property is _FILESEC_REMOVE_ACL, given by fchmodx_np, which leaves the
// mode and owner as they are.
size_t aclEntries(acl_t acl) {
  size_t n = 0;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 0; which = ACL_NEXT_ENTRY) ++n;
  return n;
}

// The file's ACL where it has one with entries; nothing, with `none` set,
// where it has no ACL or an empty one; nothing with `none` false where the
// system cannot say.
acl_t aclOf(int fd, bool& none) {
  none = false;
  acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) {
    none = errno == ENOENT || errno == ENOTSUP || errno == EOPNOTSUPP;
    return nullptr;
  }
  if (aclEntries(acl) == 0) {
    ::acl_free(acl);
    none = true;
    return nullptr;
  }
  return acl;
}

// An ACL's text, to compare two with entries ("" where it has none).
std::string aclText(acl_t acl) {
  ssize_t length = 0;
  char* text = ::acl_to_text(acl, &length);
  if (text == nullptr) return "";
  std::string out(text, static_cast<size_t>(length));
  ::acl_free(text);
  return out;
}

bool copyAcl(int from, int to, bool withAcl) {
  bool none = true;
  acl_t wanted = withAcl ? aclOf(from, none) : nullptr;
  if (wanted == nullptr) return none && removeAcl(to);
  bool toNone = false;
  acl_t given = nullptr;
  if (::acl_set_fd_np(to, wanted, ACL_TYPE_EXTENDED) == 0) given = aclOf(to, toNone);
  const bool same = given != nullptr && aclEntries(given) == aclEntries(wanted) && aclText(given) == aclText(wanted);
  if (given != nullptr) ::acl_free(given);
  ::acl_free(wanted);
  return same;
}
#endif
}  // namespace

bool copyAttributes(int from, int to, bool withAcl) {
#if defined(__linux__) || defined(__APPLE__)
  std::vector<std::pair<std::string, std::string>> wanted, has;
  if (!readAttributes(from, wanted) || !readAttributes(to, has)) return false;
  if (!withAcl) wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [](const auto& a) { return isAcl(a.first); }),
                             wanted.end());
  // Those the new file has of its own (an ACL its directory passes on) go.
  for (const auto& own : has) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const auto& a) { return a.first == own.first; });
    if (!kept && !removeAttribute(to, own.first.c_str())) return false;
  }
  for (const auto& [name, value] : wanted) {
    if (!setAttribute(to, name.c_str(), value)) return false;
  }
  if (!readAttributes(to, has) || has != wanted) return false;
#if defined(__APPLE__)
  if (!copyAcl(from, to, withAcl)) return false;
#endif
  return true;
#else
  (void)from;
  (void)to;
  (void)withAcl;
  return true;
#endif
}

bool removeAcl(int fd) {
#if defined(__linux__)
  // The access ACL is this attribute; without it the mode alone decides.
  if (::fremovexattr(fd, "system.posix_acl_access") == 0) return true;
  return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP;
#elif defined(__APPLE__)
  bool none = false;
  acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
  if (acl == nullptr) return errno == ENOENT || errno == ENOTSUP || errno == EOPNOTSUPP;
  ::acl_free(acl);
  // Even an empty one goes, so that nothing is stored where none is meant.
  filesec_t sec = ::filesec_init();
  if (sec == nullptr) return false;
  const bool removed = ::filesec_set_property(sec, FILESEC_ACL, _FILESEC_REMOVE_ACL) == 0 && ::fchmodx_np(fd, sec) == 0;
  ::filesec_free(sec);
  if (!removed) return false;
  acl = aclOf(fd, none);
  if (acl != nullptr) ::acl_free(acl);
  return none;
#else
  (void)fd;
  return true;
#endif
}

namespace {
#if defined(__linux__)
// chattr's flags that a user may set on a regular file and that say how the
// system treats it, each a plain write keeps. Others are the file system's
// own record of how the data lies (extents, inline data...), which differs
// between two files of the same text.
constexpr unsigned kUserFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                                FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL
#if defined(FS_DAX_FL)
                                | FS_DAX_FL
#endif
    ;
constexpr unsigned kNoRemovalFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// A file's flags; 0 where its file system has none.
bool fileFlags(int fd, unsigned& flags) {
  int value = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &value) == 0) {
    flags = static_cast<unsigned>(value);
    return true;
  }
  flags = 0;
  return errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
}
#elif defined(__APPLE__)
// chflags's flags, but UF_COMPRESSED, which says how the data is stored
// (the system sets it); and those that keep a file from being renamed or
// removed, which are no file's to replace.
constexpr unsigned kNoRemovalFlags = UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND | SF_NOUNLINK;
constexpr unsigned kUserFlags = (UF_SETTABLE | SF_SETTABLE) & ~(UF_COMPRESSED | kNoRemovalFlags);

bool fileFlags(int fd, unsigned& flags) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  flags = static_cast<unsigned>(st.st_flags);
  return true;
}
#endif
}  // namespace

bool copyFileFlags(int from, int to) {
#if defined(__linux__) || defined(__APPLE__)
  unsigned wanted = 0, has = 0;
  const bool fromKnown = fileFlags(from, wanted), toKnown = fileFlags(to, has);
  if (!fromKnown && !toKnown) return true;  // a file system that does not tell: nothing to give
  if (!fromKnown || !toKnown || (wanted & kNoRemovalFlags) != 0) return false;
  if ((has & kUserFlags) == (wanted & kUserFlags)) return true;
  const unsigned next = (has & ~kUserFlags) | (wanted & kUserFlags);
#if defined(__linux__)
  int value = static_cast<int>(next);
  if (::ioctl(to, FS_IOC_SETFLAGS, &value) != 0) return false;
#else
  if (::fchflags(to, next) != 0) return false;
#endif
  return fileFlags(to, has) && (has & kUserFlags) == (wanted & kUserFlags);
#else
  (void)from;
  (void)to;
  return true;
#endif
}

bool appendOnlyDirectory(int dir) {
#if defined(__linux__)
  // The flags are read through a descriptor that reads the directory.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned flags = 0;
  const bool known = fileFlags(fd, flags);
  ::close(fd);
  return known && (flags & FS_APPEND_FL) != 0;
#elif defined(__APPLE__)
  unsigned flags = 0;
  return fileFlags(dir, flags) && (flags & (UF_APPEND | SF_APPEND)) != 0;
#else
  (void)dir;
  return false;
#endif
}

namespace {
// One try at a file's lock. On Linux, a lock of the open file itself on the
// whole file (F_OFD_SETLK): two runs honour it, and a script's flock on the
// same file does not touch it, so that a script holding the file under its
// own lock while it runs pelkin is not waited on. Where the kernel has no
// such locks, and elsewhere, flock, with which on macOS every other kind of
// lock on the file conflicts anyway.
bool tryLock(int fd) {
#if defined(__linux__) && defined(F_OFD_SETLK)
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}
}  // namespace

bool lockFile(int fd, double seconds) {
  // Asked again and again rather than waited for: a wait for a lock could
  // not be bounded without a timer, and a lock held for ever (a script's
  // own) must not keep the run.
  const double until = monotonicSeconds() + seconds;
  double pause = 0.001;
  for (;;) {
    if (tryLock(fd)) return true;
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    const double left = until - monotonicSeconds();
    if (left <= 0) return false;
    sleepSeconds(std::min(pause, left));
    pause = std::min(pause * 2, 0.05);
  }
}

bool holdAllSignals(sigset_t* before) {
  sigset_t all;
#if defined(__linux__)
  // The kernel's own call: the C library's would leave out the two signals
  // it keeps for itself, whose default action still ends the process.
  std::memset(&all, 0xff, sizeof all);
  return ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, before, static_cast<size_t>(_NSIG / 8)) == 0;
#else
  sigfillset(&all);
  return ::pthread_sigmask(SIG_BLOCK, &all, before) == 0;
#endif
}

void restoreSignals(const sigset_t& before) {
#if defined(__linux__)
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, static_cast<size_t>(_NSIG / 8));
#else
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

// On macOS fsync only hands the data to the drive, which may hold it in its
// cache; F_FULLFSYNC (macOS's own) asks for the platters, and where the file
// system does not support that, fsync is what is left.
bool syncToDisk(int fd) {
#if defined(F_FULLFSYNC)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
  // fsync only where the file system has no full flush; a flush that
  // failed is a failure.
  if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return false;
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool setFileMode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) == 0) return true;
#if defined(__APPLE__) && defined(EFTYPE)
  // The sticky bit on a regular file, which only root may set there.
  if (errno == EFTYPE && (mode & S_ISVTX) != 0) return ::fchmod(fd, static_cast<mode_t>(mode & ~S_ISVTX)) == 0;
#endif
  return false;
}

bool setDirectoryMode(const std::string& dir, unsigned mode) {
  if (::fchmodat(AT_FDCWD, dir.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) return true;
  // Where the C library cannot change a mode without following a link, it
  // says so: a directory (looked at, not followed) is changed by its name.
  struct stat st;
  if ((errno == ENOTSUP || errno == EOPNOTSUPP) && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return ::chmod(dir.c_str(), static_cast<mode_t>(mode)) == 0;
  }
  return false;
}

void ignoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}
}  // namespace pelkin::platform

// The files CMake found (cmake/LoadableLibraries.cmake); "" when none.
#ifndef PELKIN_CURL_FILE
#define PELKIN_CURL_FILE ""
#endif
#ifndef PELKIN_CRYPTO_FILE
#define PELKIN_CRYPTO_FILE ""
#endif
#ifndef PELKIN_SIMDJSON_FILE
#define PELKIN_SIMDJSON_FILE ""
#endif

namespace pelkin::platform {

namespace {
std::vector<std::string> libraryFiles(const char* configured, std::initializer_list<const char*> usual) {
  std::vector<std::string> files;
  auto add = [&files](const std::string& f) {
    if (f.empty() || forbiddenLibrary(f)) return;
    for (const std::string& have : files) {
      if (have == f) return;
    }
    files.push_back(f);
  };
  add(configured);
  for (const char* f : usual) add(f);
  return files;
}
}  // namespace

// On macOS only full paths: the loader looks for a bare name in the current
// directory too. Homebrew's opt/ links outlive an upgrade; /opt/homebrew is
// its prefix on Apple silicon, /usr/local on Intel.
std::vector<std::string> curlLibraryFiles() {
#if defined(__APPLE__)
  return libraryFiles(PELKIN_CURL_FILE, {"/opt/homebrew/opt/curl/lib/libcurl.4.dylib",
                                         "/usr/local/opt/curl/lib/libcurl.4.dylib", "/usr/lib/libcurl.4.dylib"});
#else
  return libraryFiles(PELKIN_CURL_FILE, {"libcurl.so.4", "libcurl.so"});
#endif
}

std::vector<std::string> cryptoLibraryFiles() {
#if defined(__APPLE__)
  // Never /usr/lib/libcrypto.dylib: see forbiddenLibrary().
  return libraryFiles(PELKIN_CRYPTO_FILE, {"/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib",
                                           "/usr/local/opt/openssl@3/lib/libcrypto.3.dylib"});
#else
  return libraryFiles(PELKIN_CRYPTO_FILE, {"libcrypto.so.3", "libcrypto.so"});
#endif
}

std::vector<std::string> simdjsonLibraryFiles() {
  // Only the file the build compiled against (its versioned name), and none
  // where simdjson is linked in: json_library.cpp binds this release's
  // internal functions, which another release may not have or may define
  // differently.
  return libraryFiles(PELKIN_SIMDJSON_FILE, {});
}

bool forbiddenLibrary(const std::string& file) {
#if defined(__APPLE__)
  // macOS kills a process that loads its unversioned libcrypto or libssl
  // ("Invalid dylib load. Clients should not load the unversioned libcrypto
  // dylib as it does not have a stable ABI"). A bare name can resolve to them
  // through the loader's fallback search of /usr/lib.
  for (const char* name : {"libcrypto.dylib", "libssl.dylib"}) {
    if (file == name || cleanPath(file) == std::string("/usr/lib/") + name) return true;
  }
  return false;
#else
  return false;
#endif
}

}  // namespace pelkin::platform

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace pelkin::platform {

void adviseBulkMemory(void* p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole large pages inside the range; the rest stays as it is.
  constexpr uintptr_t kLargePage = 2u << 20;
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kLargePage - 1);
  if (p == nullptr || end <= start) return;
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  // macOS backs large allocations as it sees fit; nothing to ask for.
  (void)p;
  (void)size;
#endif
}

size_t allocationSize(void* p) {
#if defined(__APPLE__)
  return malloc_size(p);
#else
  return malloc_usable_size(p);
#endif
}

void reserveBulk(std::string& s, size_t capacity) {
  if (capacity <= s.capacity()) return;
  // Advise the new buffer before the old contents are copied into it.
  std::string bigger;
  bigger.reserve(capacity);
  if (capacity >= (4u << 20)) adviseBulkMemory(bigger.data(), bigger.capacity());
  bigger.append(s);
  s.swap(bigger);
}

}  // namespace pelkin::platform

#include <clocale>
#include <pwd.h>
#include <unistd.h>
#include <wctype.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace pelkin::platform {

std::vector<std::string> zipLibraryFiles() {
#if defined(__APPLE__)
  return {"/opt/homebrew/opt/libzip/lib/libzip.5.dylib", "/usr/local/opt/libzip/lib/libzip.5.dylib"};
#else
  return {"libzip.so.4", "libzip.so"};
#endif
}

std::optional<std::string> hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> accountName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_name == nullptr || *found->pw_name == '\0') return std::nullopt;
  return std::string(found->pw_name);
}

namespace {
// The locale names differ between systems; without any of them only the
// callers' own ASCII mapping is left.
locale_t caseMappingLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return locale;
}
}  // namespace

uint32_t lowerCaseRune(uint32_t cp) {
  locale_t l = caseMappingLocale();
  return l ? static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), l)) : cp;
}

uint32_t upperCaseRune(uint32_t cp) {
  locale_t l = caseMappingLocale();
  return l ? static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), l)) : cp;
}

bool secureRandom(unsigned char* buf, size_t n) {
#if defined(__APPLE__)
  arc4random_buf(buf, n);
  return true;
#elif defined(__linux__)
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(buf + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
#else
  (void)buf;
  (void)n;
  return false;
#endif
}

}  // namespace pelkin::platform

#include <poll.h>
#if defined(__APPLE__)
#include <sys/select.h>
#endif

namespace pelkin::platform {

bool waitUntilWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if ((p.revents & POLLNVAL) == 0) return true;
#if defined(__APPLE__)
    // macOS's poll does not serve devices, a terminal among them, and calls
    // them invalid; select does.
    if (::fcntl(fd, F_GETFD) != -1 && fd < FD_SETSIZE) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(fd, &writable);
      const int ready = ::select(fd + 1, nullptr, &writable, nullptr, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
#endif
    errno = EBADF;
    return false;
  }
}

bool writeAll(int fd, std::string_view bytes, size_t& done, long long at) {
  done = 0;
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const size_t left = bytes.size() - done;
    const ssize_t n = at < 0 ? ::write(fd, from, left) : ::pwrite(fd, from, left, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = EIO;
      return false;
    } else if (errno != EINTR && !((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd))) {
      return false;
    }
  }
  return true;
}

}  // namespace pelkin::platform
