// How pelkin reads back a file the user keeps or names as input, and makes
// the directories it keeps them in. Writing is in files_write.cpp.
#include "core/files.h"

#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelkin::files {

using platform::errnoText;

// ---- reading ------------------------------------------------------------------

BoundedRead readRegularFile(const std::string& path, size_t limit) {
  BoundedRead r;
  auto unreadable = [&](const char* op, int err) {
    r.status = BoundedRead::Unreadable;
    r.op = op;
    r.why = errnoText(err);
    r.reason = r.op + " " + path + ": " + r.why;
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

// ---- directories --------------------------------------------------------------

std::optional<std::string> makeDirectories(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return std::nullopt;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return "mkdir " + dir + ": " + errnoText(ENOTDIR);
  }
  if (auto err = makeDirectories(dirName(dir))) return err;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return std::nullopt;  // made by someone else meanwhile: theirs to keep
    return "mkdir " + dir + ": " + errnoText(errno);
  }
  // The mask may have taken the owner's own bits (umask 0277 leaves 0500),
  // which would leave a directory no program of the user's can write in.
  if (!platform::setDirectoryMode(dir, 0700)) return "chmod " + dir + ": " + errnoText(errno);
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

}  // namespace pelkin::files
