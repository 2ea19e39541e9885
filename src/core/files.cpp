#include "core/files.h"

#include "core/cli.h"
#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelkin::files {

using platform::errnoText;

// ---- reading ------------------------------------------------------------------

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

// ---- writing ------------------------------------------------------------------

namespace {

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes it now; false with errno when the close reports a failure (a
  // write that the file system could only refuse at the end).
  bool close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Holds back every signal that can be held while it lives (SIGKILL and
// SIGSTOP cannot), so that none ends the run while a copy or a part of a
// file is on the disk; once it ends, one that came in the meantime acts as
// it would have, and ends the run if that is what it does.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t all;
    sigfillset(&all);
    active_ = ::pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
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

// A file that goes again unless kept: the new file beside the one it
// replaces, or a file that the judging open created and the write then
// failed to fill. Removed only while the name still leads to that file.
class Removal {
 public:
  Removal() = default;
  ~Removal() { removeNow(); }
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;
  // Takes the name over without copying it: nothing is allocated once the
  // file exists, so that no exception comes between it and its removal.
  void arm(std::string&& name, const struct stat& st) {
    name_.swap(name);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    armed_ = true;
  }
  void keep() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::string& name() const { return name_; }
  void removeNow() {
    if (!armed_) return;
    armed_ = false;
    struct stat st;
    if (::lstat(name_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(name_.c_str());
  }

 private:
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool armed_ = false;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `bytes`: at the descriptor's offset, or at `at` (the
// descriptor's own offset left where it is); false with errno when a write
// fails. `done` counts what was written.
bool writeAll(int fd, std::string_view bytes, size_t& done, off_t at = -1) {
  done = 0;
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const size_t left = bytes.size() - done;
    const ssize_t n = at < 0 ? ::write(fd, from, left) : ::pwrite(fd, from, left, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The directory part of a path as it is written, without cleaning: ".." after
// a symbolic link to a directory leads to that directory's parent, not back.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The name under which the file the system opened for `path` sits in its
// directory: the links at the end of the path followed (the system resolves
// every directory on the way), and the entry found there taken only when it
// is that very file. Absent when it cannot be told (a descriptor's name in
// the process file system, a file removed or swapped meanwhile): such a
// file is not replaced by name.
std::optional<std::string> nameOf(const std::string& path, const struct stat& opened) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISREG(st.st_mode) && sameFile(st, opened)) return at;
      return std::nullopt;
    }
    std::vector<char> buf(4096);
    ssize_t n;
    while ((n = ::readlink(at.c_str(), buf.data(), buf.size())) >= 0 && static_cast<size_t>(n) == buf.size()) {
      buf.resize(buf.size() * 2);
    }
    if (n <= 0) return std::nullopt;
    const std::string to(buf.data(), static_cast<size_t>(n));
    at = to[0] == '/' ? to : directoryOf(at) + "/" + to;
  }
  return std::nullopt;
}

// One of the run's own descriptors, open for writing, on the file that
// `opened` (descriptor `self`) reached: /dev/stdout, /dev/fd/N and their
// like lead there. Standard output and error are looked at first. -1 when
// there is none.
int heldDescriptor(const struct stat& opened, int self) {
  std::vector<int> fds = platform::openDescriptors();
  std::stable_partition(fds.begin(), fds.end(), [](int fd) { return fd == 1 || fd == 2; });
  for (int fd : fds) {
    if (fd == self) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !sameFile(st, opened)) continue;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) continue;
    const int access = flags & O_ACCMODE;
    if (access == O_WRONLY || access == O_RDWR) return fd;
  }
  return -1;
}

// The longest name a directory entry may have here; 255 bytes on the file
// systems of both systems.
size_t nameLimit(const std::string& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? std::min<size_t>(static_cast<size_t>(limit), 255) : 255;
}

// A new, empty file beside `target`, under a hidden name no other file has:
// ".NAME.XXXXXXXXXXXX", created exclusively and the owner's alone, with NAME
// cut (at a character's start) so that the whole fits the directory's limit
// on names. The descriptor, or -1 with errno.
int createBeside(const std::string& target, std::string& tmp) {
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
    if (!platform::secureRandom(random, sizeof random)) {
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
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// How a file is to be kept.
struct Rules {
  mode_t mode;      // a new file's (less the umask unless exactMode)
  bool exactMode;   // exactly `mode`, for a new file and an old one alike
  bool secret;      // only a regular file of its own: no stream, no descriptor;
                    // and no write in place where the directory takes no new file
};

// What the open reached and what is known of it.
struct Target {
  const std::string& path;  // as given: every reason names it so
  int fd;                   // the judging open's descriptor
  struct stat st;           // what it reached
  Removal& created;         // armed when the open created the file
};

// What replacing came to: done, a failure, or no replacement possible with
// nothing changed (the directory takes no new file, or the file is mounted
// over its name), so that a write in place is what is left.
struct Replacement {
  std::optional<std::string> failure;
  bool impossible = false;
  bool mounted = false;  // … because the file is mounted over its name
};

bool directoryRefuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }
bool nameIsMounted(int err) { return err == EBUSY || err == EXDEV; }

// Writes `bytes` to a new file beside `name` and renames it over it.
Replacement replaceByName(const Target& t, const std::string& name, std::string_view bytes, const Rules& rules) {
  Replacement r;
  auto failed = [&](const char* step, int err) {
    r.failure = std::string(step) + " " + t.path + ": " + errnoText(err);
    return r;
  };
  std::string tmp;
  Descriptor fd(createBeside(name, tmp));
  if (fd.get() < 0) {
    const int err = errno;
    r.impossible = directoryRefuses(err);
    return failed("create", err);
  }
  struct stat made;
  if (::fstat(fd.get(), &made) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return failed("create", err);
  }
  Removal removal;
  removal.arm(std::move(tmp), made);
  if (t.st.st_uid != made.st_uid || t.st.st_gid != made.st_gid) {
    // The old file's owner and group, where the process may set them (as
    // root it may: `sudo` keeps HOME); otherwise at least the group, where
    // the user is in it; otherwise the file becomes the user's.
    if (::fchown(fd.get(), t.st.st_uid, t.st.st_gid) != 0) {
      ::fchown(fd.get(), static_cast<uid_t>(-1), t.st.st_gid);
    }
  }
  const mode_t mode = rules.exactMode ? rules.mode : (t.st.st_mode & 07777);
  size_t done = 0;
  if (!platform::setFileMode(fd.get(), mode)) return failed("create", errno);
  if (!writeAll(fd.get(), bytes, done)) return failed("write", errno);
  if (!platform::syncToDisk(fd.get())) return failed("sync", errno);
  if (!fd.close()) return failed("close", errno);
  if (::rename(removal.name().c_str(), name.c_str()) != 0) {
    const int err = errno;
    r.mounted = nameIsMounted(err);
    r.impossible = directoryRefuses(err) || r.mounted;
    return failed("rename", err);
  }
  removal.keep();
  t.created.keep();
  // The rename itself lasts once the directory is on the disk; where a
  // directory cannot be opened or flushed, the file is still in place.
  Descriptor dir(::open(directoryOf(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (dir.get() >= 0) platform::syncToDisk(dir.get());
  return r;
}

// Rewrites the file in place: the new text over the old from the start,
// then cut to its length. Should any step fail, the bytes it overwrote are
// written back and the file cut to its old length; the reason says whether
// that worked. The old text is read through a second descriptor, which a
// file the user may write but not read does not give: then there is
// nothing to put back.
std::optional<std::string> rewriteInPlace(const Target& t, std::string_view bytes, const Rules& rules) {
  const int fd = t.fd;
  const off_t oldSize = t.st.st_size;
  const size_t kept = std::min(static_cast<size_t>(oldSize), bytes.size());
  std::string old;
  std::optional<std::string> unreadable;
  if (kept > 0) {
    Descriptor in(::open(t.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    int err = 0;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
      err = errno;
    } else if (!sameFile(st, t.st)) {
      err = ENOENT;  // the name leads elsewhere by now
    } else {
      old.resize(kept);
      size_t got = 0;
      while (got < kept && err == 0) {
        const ssize_t n = ::pread(in.get(), old.data() + got, kept - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n == 0) err = EIO;  // shorter than it was a moment ago
        if (n > 0) got += static_cast<size_t>(n);
      }
    }
    if (err != 0) {
      unreadable = "it could not be read: " + errnoText(err);
      old.clear();
    }
  }

  std::optional<std::string> failure;
  size_t written = 0;
  auto failed = [&](const char* step) { failure = std::string(step) + " " + t.path + ": " + errnoText(errno); };
  if (rules.exactMode && (t.st.st_mode & 07777) != rules.mode && !platform::setFileMode(fd, rules.mode)) {
    // The mode comes first: a secret never sits in a file others may read.
    return "chmod " + t.path + ": " + errnoText(errno);
  }
  const bool shrinks = static_cast<off_t>(bytes.size()) < oldSize;
  if (!writeAll(fd, bytes, written, 0)) {
    failed("write");
  } else if (!platform::syncToDisk(fd)) {
    failed("sync");
  } else if (shrinks && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    failed("write");
  }
  if (!failure) {
    t.created.keep();
    // Only the cut is left to reach the disk; the old tail is gone by now.
    if (shrinks && !platform::syncToDisk(fd)) {
      return "sync " + t.path + ": " + errnoText(errno) + "; the new text is in place";
    }
    return std::nullopt;
  }

  // Put back what was overwritten, and the old length; a file that the
  // write itself created goes again.
  if (written == 0) {
    t.created.removeNow();
    return *failure + "; the file was left as it was";
  }
  if (unreadable) return *failure + "; the old text could not be put back: " + *unreadable;
  size_t back = 0;
  if (!writeAll(fd, std::string_view(old).substr(0, std::min(written, old.size())), back, 0) ||
      ::ftruncate(fd, oldSize) != 0 || !platform::syncToDisk(fd)) {
    return *failure + "; the old text could not be put back: " + errnoText(errno);
  }
  t.created.removeNow();
  return *failure + "; the old text was put back";
}

// Writes through a descriptor that is already open: at its offset, as a
// stream, nothing truncated or put back.
std::optional<std::string> writeThrough(int fd, const std::string& path, std::string_view bytes) {
  // What this run printed before goes first.
  flushOut();
  size_t done = 0;
  if (!writeAll(fd, bytes, done)) return "write " + path + ": " + errnoText(errno);
  return std::nullopt;
}

// Opens the path as a plain write opens it, but for the truncation: for
// writing, creating a missing file. Every signal is held from before the
// open, and the open itself does not wait (a FIFO without a reader); for a
// stream the hold ends and the wait is what a plain write does.
struct Opened {
  int fd = -1;
  bool created = false;  // by this open (a dangling link's target too)
  int err = 0;
};
Opened openAsAPlainWrite(const std::string& path, mode_t mode, bool secret, std::optional<HeldSignals>& held) {
  constexpr int kWrite = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  Opened o;
  // O_EXCL tells whether this open made the file; it never follows a link,
  // so anything at the path, a link too, is opened the usual way.
  o.fd = ::open(path.c_str(), kWrite | O_EXCL, mode);
  if (o.fd >= 0) {
    o.created = true;
    return o;
  }
  if (errno != EEXIST) {
    o.err = errno;
    return o;
  }
  struct stat before;
  const bool dangling = ::stat(path.c_str(), &before) != 0 && errno == ENOENT;
  o.fd = ::open(path.c_str(), kWrite, mode);
  if (o.fd < 0 && errno == ENXIO && !secret) {
    // A FIFO with no reader yet: wait for one, as a plain write does, but
    // not with the signals held.
    held.reset();
    o.fd = ::open(path.c_str(), kWrite & ~O_NONBLOCK, mode);
  }
  if (o.fd < 0) {
    o.err = errno;
    return o;
  }
  struct stat st;
  o.created = dangling && ::fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  return o;
}

// One attempt at keeping a file: its failure, or `again` when another
// writer put a file in the place of the one this attempt opened, so that
// what it wrote would have gone nowhere.
struct Attempt {
  std::optional<std::string> failure;
  bool again = false;
};

Attempt keepOnce(const std::string& path, std::string_view bytes, const Rules& rules) {
  if (rules.secret) {
    // Nothing but a regular file is even opened for a secret.
    struct stat seen;
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
      return {S_ISDIR(seen.st_mode) ? path + ": " + errnoText(EISDIR) : path + ": not a regular file"};
    }
  }
  // From before the file might be created until it, or the new file beside
  // it, is in place or gone.
  std::optional<HeldSignals> held(std::in_place);
  std::string createdName = path;  // made before the open: nothing is allocated between it and the arming
  const Opened opened = openAsAPlainWrite(path, rules.mode, rules.secret, held);
  if (opened.fd < 0) return {"open " + path + ": " + errnoText(opened.err)};
  Descriptor fd(opened.fd);
  Removal created;
  Target t{path, fd.get(), {}, created};
  const bool stated = ::fstat(fd.get(), &t.st) == 0;
  if (opened.created && stated && S_ISREG(t.st.st_mode)) {
    // Where the path is a link, its target is found below by name.
    struct stat at;
    if (::lstat(path.c_str(), &at) == 0 && sameFile(at, t.st)) created.arm(std::move(createdName), t.st);
  }
  if (!stated) return {"open " + path + ": " + errnoText(errno)};
  const bool regular = S_ISREG(t.st.st_mode);
  if (!regular) {
    // A stream: it may wait for its reader, and may be interrupted then.
    held.reset();
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  std::optional<std::string> name = regular ? nameOf(path, t.st) : std::nullopt;
  if (opened.created && name && !created.armed()) {
    std::string target = *name;
    created.arm(std::move(target), t.st);
  }

  const int through = heldDescriptor(t.st, fd.get());
  if (rules.secret) {
    if (!regular) return {path + ": not a regular file"};
    if (through >= 0) return {path + ": is one of the run's own open files"};
  }
  if (through >= 0) {
    fd.close();
    return {writeThrough(through, path, bytes)};
  }
  if (!regular) return {writeThrough(fd.get(), path, bytes)};
  // Another writer put a file in the place of this one meanwhile (maybe
  // while its name was being looked for): whatever was written to it would
  // be lost.
  struct stat now;
  if (!name && ::fstat(fd.get(), &now) == 0) t.st.st_nlink = now.st_nlink;
  if (t.st.st_nlink == 0) return {std::nullopt, true};

  if (name) {
    Replacement r = replaceByName(t, *name, bytes, rules);
    if (!r.failure) return {};
    // A secret's directory must take the new file; only a mounted name
    // leaves the write in place.
    if (!r.impossible || (rules.secret && !r.mounted)) return {r.failure};
  } else if (rules.secret) {
    // Reached through a name that is not its own (a descriptor of another
    // process, say): a secret is only ever replaced whole.
    return {path + ": not a file that can be replaced"};
  }
  Attempt a{rewriteInPlace(t, bytes, rules)};
  if (!a.failure && !fd.close()) a.failure = "close " + path + ": " + errnoText(errno) + "; the new text is in place";
  return a;
}

std::optional<std::string> keep(const std::string& path, std::string_view bytes, const Rules& rules) {
  if (path.empty()) return std::string("the file name is empty");
  for (int attempt = 0; attempt < 10; ++attempt) {
    Attempt a = keepOnce(path, bytes, rules);
    if (!a.again) return a.failure;
  }
  return path + ": other writers kept replacing the file; nothing was written";
}

}  // namespace

std::optional<std::string> saveSecret(const std::string& path, std::string_view bytes, unsigned mode) {
  return keep(path, bytes, Rules{static_cast<mode_t>(mode), true, true});
}

std::optional<std::string> saveFile(const std::string& path, std::string_view bytes) {
  return keep(path, bytes, Rules{0644, false, false});
}

}  // namespace pelkin::files
