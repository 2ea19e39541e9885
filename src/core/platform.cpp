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
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  // Both systems list a process's own descriptors under /dev/fd (on Linux
  // a link into /proc). The listing's own descriptor is among them; it is
  // closed by the time the caller looks.
#if defined(__linux__)
  // Where /dev is not mounted (a small container), the process file system
  // may still be.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) dir = ::opendir("/dev/fd");
#else
  DIR* dir = ::opendir("/dev/fd");
#endif
  if (dir != nullptr) {
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0' && fd >= 0 && fd != ::dirfd(dir)) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
  }
  // Without the listing: every number the process may use, as far as a
  // scan stays quick.
  struct rlimit limit;
  const int highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536))
                          : 65536;
  for (int fd = 0; fd < highest; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  }
  return fds;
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
