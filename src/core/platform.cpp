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
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelkin::platform {
BoundedRead readRegularFile(const std::string& path, size_t limit) {
  BoundedRead r;
  auto unreadable = [&](const char* op, int err) {
    r.status = BoundedRead::Unreadable;
    r.reason = std::string(op) + " " + path + ": " + errnoText(err);
    return r;
  };
  // Look before opening, so nothing is even opened at a FIFO or device;
  // fstat after opening tells what was actually opened.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return unreadable("open", errno);
  if (S_ISDIR(st.st_mode)) return unreadable("read", EISDIR);
  if (!S_ISREG(st.st_mode)) {
    r.status = BoundedRead::NotRegular;
    return r;
  }
  // O_NONBLOCK: should a FIFO take the file's place in between, opening it
  // does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unreadable("open", errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return unreadable("read", errno);
  if (S_ISDIR(st.st_mode)) return unreadable("read", EISDIR);
  if (!S_ISREG(st.st_mode)) {
    r.status = BoundedRead::NotRegular;
    return r;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
    r.status = BoundedRead::TooLarge;
    return r;
  }
  // Read one byte past the limit, so a file that grew since fstat shows.
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const size_t want = std::min(sizeof buf, limit + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable("read", errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit) {
      r.status = BoundedRead::TooLarge;
      return r;
    }
  }
  r.status = BoundedRead::Ok;
  r.data = std::move(data);
  return r;
}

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

std::optional<std::string> readInputFile(const std::string& path, std::string& reason) {
  BoundedRead file = readRegularFile(path, kMaxInputFileBytes);
  switch (file.status) {
    case BoundedRead::Ok:
      return std::move(file.data);
    case BoundedRead::NotRegular:
      reason = "not a regular file";
      break;
    case BoundedRead::TooLarge:
      reason = "file is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB";
      break;
    case BoundedRead::Unreadable:
      reason = file.reason;
      break;
  }
  return std::nullopt;
}

FileKind fileKind(const std::string& path) {
  FileKind k;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    k.reason = errnoText(errno);
  } else {
    k.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
  }
  return k;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> makeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty() || dir == "." || dir == "/") return std::nullopt;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return "mkdir " + dir + ": " + errnoText(ENOTDIR);
  }
  if (auto err = makeDirectories(dirName(dir), mode)) return err;
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return "mkdir " + dir + ": " + errnoText(errno);
  }
  return std::nullopt;
}

std::optional<std::string> restrictDirectory(const std::string& dir, unsigned mode) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> err;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
      ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    err = "chmod " + dir + ": " + errnoText(errno);
  }
  ::close(fd);
  return err;
}

namespace {
// Writes all of `bytes`; false with errno when a write fails.
bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

namespace {
// Writes `bytes` to `path` in place: a new file is created with `mode` (less
// the umask), an existing one truncated; a symbolic link is followed, also
// to a target not yet there, and a FIFO or device is written to as it is. A
// file this call created is removed again when the write fails.
std::optional<std::string> writeInPlace(const std::string& path, std::string_view bytes, mode_t mode) {
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0 && errno == EEXIST) {
    // O_EXCL also refuses a symbolic link whose target does not exist yet:
    // that target is created here, as for any missing file.
    created = false;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode);
  }
  if (fd < 0) return "open " + path + ": " + errnoText(errno);
  std::optional<std::string> failure;
  if (!writeAll(fd, bytes)) failure = "write " + path + ": " + errnoText(errno);
  if (::close(fd) != 0 && !failure) failure = "close " + path + ": " + errnoText(errno);
  if (failure && created) ::unlink(path.c_str());
  return failure;
}

// The directory part of a path as it is written, without cleaning: ".." after
// a symbolic link to a directory leads to that directory's parent, not back.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a path leads into the system's device or process file systems,
// where names stand for streams and open descriptors (/dev/stdout,
// /dev/fd/63 of a process substitution, /proc/self/fd/1): such a path is
// written through, never replaced by a file of ours beside it.
bool isStreamPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return false;
    absolute = std::string(cwd.data()) + "/" + path;
  }
  const std::string clean = cleanPath(absolute);
  auto under = [&clean](const char* dir) {
    const size_t n = std::strlen(dir);
    return clean.compare(0, n, dir) == 0 && (clean.size() == n || clean[n] == '/');
  };
#if defined(__linux__)
  if (under("/proc")) return true;
#endif
  return under("/dev");
}

// Where a chain of symbolic links ends: the entry that is no link, or the
// name a dangling link points at.
struct LinkEnd {
  std::string target;
  struct stat st {};
  bool exists = false;
  bool stream = false;  // the chain passed through isStreamPath
};

// Follows the symbolic links at `path` by hand. False with errno when a link
// cannot be read or the chain does not end.
bool followLinks(const std::string& path, LinkEnd& end) {
  end.target = path;
  for (int hops = 0; hops <= 40; ++hops) {
    if (isStreamPath(end.target)) end.stream = true;
    if (::lstat(end.target.c_str(), &end.st) != 0) {
      if (errno != ENOENT) return false;
      end.exists = false;
      return true;
    }
    if (!S_ISLNK(end.st.st_mode)) {
      end.exists = true;
      return true;
    }
    std::vector<char> buf(4096);
    ssize_t n;
    while ((n = ::readlink(end.target.c_str(), buf.data(), buf.size())) >= 0 &&
           static_cast<size_t>(n) == buf.size()) {
      buf.resize(buf.size() * 2);
    }
    if (n < 0) return false;
    const std::string to(buf.data(), static_cast<size_t>(n));
    end.target = (!to.empty() && to[0] == '/') ? to : directoryOf(end.target) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

// Flushes a file to the disk. On macOS fsync only hands the data to the
// drive, which may hold it in its cache; F_FULLFSYNC (macOS's own) asks for
// the platters, and where the file system does not support that, fsync is
// what is left.
bool syncToDisk(int fd) {
#if defined(F_FULLFSYNC)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The longest name a directory entry may have here; 255 bytes on the file
// systems of both systems.
size_t nameLimit(const std::string& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? std::min<size_t>(static_cast<size_t>(limit), 255) : 255;
}

// A new, empty file beside `target`, under a hidden name no other file has:
// ".NAME.XXXXXXXXXXXX", created exclusively, with NAME cut (at a character's
// start) so that the whole fits the directory's limit on names. The
// descriptor, or -1 with errno.
int createBeside(const std::string& target, mode_t mode, std::string& tmp) {
  const std::string dir = directoryOf(target);
  const size_t slash = target.rfind('/');
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  constexpr size_t kDecoration = 2 + 12;  // the two dots and the suffix
  const size_t limit = nameLimit(dir);
  if (base.size() + kDecoration > limit) {
    size_t keep = limit > kDecoration ? limit - kDecoration : 0;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  static const char kHex[] = "0123456789abcdef";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (!secureRandom(random, sizeof random)) {
      // Any name serves: O_EXCL makes sure it is new.
      const unsigned long long n = static_cast<unsigned long long>(::getpid()) * 1000u + attempt;
      for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(n >> (8 * i));
    }
    std::string suffix;
    for (unsigned char b : random) {
      suffix += kHex[b >> 4];
      suffix += kHex[b & 15];
    }
    tmp = dir + "/." + base + "." + suffix;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Holds back the signals that end a run from the keyboard or the session
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it lives; once it ends, one that
// came in the meantime is delivered and ends the run as it would have.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
    active_ = ::pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
  }
  ~HeldSignals() {
    if (active_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
  bool active_ = false;
};

// How the new file's mode is chosen.
enum class ModeRule {
  Exact,         // exactly the given mode, whatever the umask or the old file
  KeepExisting,  // the old file's; for a new one the given mode less the umask
};

// What replacing a regular file came to: done, a failure, or no new file
// could be made or put in place where the old one is (a directory the
// user may not write to), with nothing changed.
struct Replacement {
  std::optional<std::string> failure;
  bool notPermitted = false;
};

bool notPermitted(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Writes `bytes` to a new file beside `end.target` and renames it over it.
Replacement replaceRegular(const LinkEnd& end, std::string_view bytes, mode_t mode, ModeRule rule) {
  const std::string& target = end.target;
  Replacement r;
  // From the new file's creation until it is renamed or removed: a signal
  // that ended the run in between would leave it behind, with a copy of
  // whatever it holds.
  HeldSignals held;
  std::string tmp;
  const bool fixedMode = rule == ModeRule::Exact || end.exists;
  // Made the owner's alone until its mode is set.
  const int fd = createBeside(target, fixedMode ? 0600 : mode, tmp);
  if (fd < 0) {
    r.notPermitted = notPermitted(errno);
    r.failure = "create " + target + ": " + errnoText(errno);
    return r;
  }
  if (end.exists && (end.st.st_uid != ::geteuid() || end.st.st_gid != ::getegid())) {
    // The old file's owner and group, where the process may set them (as
    // root it may: `sudo` keeps HOME); otherwise at least the group, where
    // the user is in it; otherwise the file becomes the user's.
    if (::fchown(fd, end.st.st_uid, end.st.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), end.st.st_gid);
  }
  const mode_t finalMode = rule == ModeRule::Exact ? mode : (end.st.st_mode & 07777);
  if (fixedMode && ::fchmod(fd, finalMode) != 0) {
    r.failure = "create " + target + ": " + errnoText(errno);
  } else if (!writeAll(fd, bytes)) {
    r.failure = "write " + target + ": " + errnoText(errno);
  } else if (!syncToDisk(fd)) {
    r.failure = "sync " + target + ": " + errnoText(errno);
  }
  if (::close(fd) != 0 && !r.failure) r.failure = "close " + target + ": " + errnoText(errno);
  if (!r.failure && ::rename(tmp.c_str(), target.c_str()) != 0) {
    r.notPermitted = notPermitted(errno);
    r.failure = "rename " + target + ": " + errnoText(errno);
  }
  if (r.failure) {
    ::unlink(tmp.c_str());
    return r;
  }
  // The rename itself lasts once the directory is on the disk; where a
  // directory cannot be opened or flushed, the file is still in place.
  const int dirFd = ::open(directoryOf(target).c_str(), O_RDONLY | O_CLOEXEC);
  if (dirFd >= 0) {
    syncToDisk(dirFd);
    ::close(dirFd);
  }
  return r;
}
}  // namespace

std::optional<std::string> replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  LinkEnd end;
  if (!followLinks(path, end)) return path + ": " + errnoText(errno);
  // Renaming over anything but a regular file would put the record in the
  // place of a device or a FIFO, or fail on a directory only at the end.
  if (end.exists && S_ISDIR(end.st.st_mode)) return path + ": " + errnoText(EISDIR);
  if (end.stream || (end.exists && !S_ISREG(end.st.st_mode))) return path + ": not a regular file";
  return replaceRegular(end, bytes, static_cast<mode_t>(mode), ModeRule::Exact).failure;
}

std::optional<std::string> saveFile(const std::string& path, std::string_view bytes) {
  constexpr mode_t kNewFileMode = 0644;
  LinkEnd end;
  // What cannot be looked at is left to the write in place to report, and
  // so is a file the user may not write: replacing it would get round that.
  if (!followLinks(path, end) || end.stream || (end.exists && !S_ISREG(end.st.st_mode)) ||
      (end.exists && ::faccessat(AT_FDCWD, end.target.c_str(), W_OK, AT_EACCESS) != 0)) {
    return writeInPlace(path, bytes, kNewFileMode);
  }
  Replacement r = replaceRegular(end, bytes, kNewFileMode, ModeRule::KeepExisting);
  if (r.notPermitted) return writeInPlace(path, bytes, kNewFileMode);
  return r.failure;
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
