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

std::optional<std::string> userConfigDir() {
#if defined(__APPLE__)
  auto home = homeDir();
  if (!home) return std::nullopt;
  return *home + "/Library/Application Support";
#else
  if (auto xdg = envValue("XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/') return xdg;
  auto home = homeDir();
  if (!home) return std::nullopt;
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
  // on Linux; on macOS the roots the TLS library was built to trust).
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
#include <sys/stat.h>
#include <unistd.h>

namespace pelkin::platform {
std::optional<std::string> readFile(const std::string& path, std::string& reason) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = "open " + path + ": " + errnoText(errno);
    return std::nullopt;
  }
  std::string data;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  if (std::ferror(f)) {
    reason = "read " + path + ": " + errnoText(errno ? errno : EIO);
    std::fclose(f);
    return std::nullopt;
  }
  std::fclose(f);
  return data;
}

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

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}
}  // namespace pelkin::platform

namespace pelkin::platform {

const char* const* curlLibraryNames() {
#if defined(__APPLE__)
  static const char* const names[] = {"libcurl.4.dylib", "/usr/lib/libcurl.4.dylib", "libcurl.dylib", nullptr};
#else
  static const char* const names[] = {"libcurl.so.4", "libcurl.so", nullptr};
#endif
  return names;
}

const char* const* cryptoLibraryNames() {
#if defined(__APPLE__)
  static const char* const names[] = {"libcrypto.3.dylib", "/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib",
                                      "libcrypto.dylib", nullptr};
#else
  static const char* const names[] = {"libcrypto.so.3", "libcrypto.so", nullptr};
#endif
  return names;
}

}  // namespace pelkin::platform
