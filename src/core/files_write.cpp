// How pelkin writes a file the user keeps (the configuration, an export).
//
// One rule serves both writers: after a good write, a file that was there is
// as a plain write (`cat new > PATH`) would leave it, its text, owner, group,
// mode, ACL, extended attributes and every name it has; after a failed one,
// it is as it was. The path is opened first as a plain write opens it, but
// not truncated, so that the system judges (links, permissions, the kernel's
// protections); what that open reached decides how the bytes go:
//
//   the open reached                               how it is written
//   ---------------------------------------------  ----------------------------------------
//   descriptor N, named by the path through the    through N itself (writeThrough): at its
//   run's own descriptor directory                 offset, appending where it appends
//   something that is no regular file (a FIFO, a   as a stream, where it is (writeThrough)
//   terminal, a device)
//   a regular file a new file can stand in for     a new file beside it, in the same
//   wholly: one name, and its owner, group, mode,  directory, flushed and renamed over it
//   ACL, attributes and flags given to the new     (replace): readers see old or new whole
//   one, in a directory that lets it be renamed
//   any other regular file: more than one name,    in place (writeInPlace), under the
//   another user's, attributes or flags that       file's lock: the new text over the old,
//   cannot be given, no room or no right to make   cut to its length, and the old text put
//   a file beside it or to rename one there,       back should any of it fail
//   mounted over its name
//
// The directory is opened once and every step works in it. Before the
// rename, and before a write in place, its name must still lead to the file
// the open reached; where another writer put something else there, all
// starts again from the open.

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
using platform::writeAll;

namespace {

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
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
  HeldSignals() { active_ = platform::holdAllSignals(&before_); }
  ~HeldSignals() {
    if (active_) platform::restoreSignals(before_);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
  bool active_ = false;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file that goes again unless kept: the new file beside the one it
// replaces, or a file that the judging open created and the write then
// failed to fill. Removed only while its name (in `dir`, which must outlive
// this) still leads to that file.
class Removal {
 public:
  Removal() = default;
  ~Removal() { removeNow(); }
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;
  // Takes the name over without copying it: nothing is allocated once the
  // file exists, so that no exception comes between it and its removal.
  void arm(int dir, std::string&& name, const struct stat& st) {
    dir_ = dir;
    name_.swap(name);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    armed_ = true;
  }
  void keep() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::string& name() const { return name_; }
  // True when the file is gone (or was never armed).
  bool removeNow() {
    if (!armed_) return true;
    armed_ = false;
    struct stat st;
    if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
      return true;  // not there, or another file by now: not ours to remove
    }
    return ::unlinkat(dir_, name_.c_str(), 0) == 0;
  }

 private:
  int dir_ = AT_FDCWD;
  std::string name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool armed_ = false;
};

// A path's directory part as it is written, without cleaning (".." after a
// link to a directory leads to that directory's parent, not back), and its
// last name ("" when it ends in '/').
void splitPath(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
    return;
  }
  dir = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

// The number a descriptor directory's entry names; -1 for any other name.
int descriptorNumber(const std::string& name) {
  if (name.empty() || name.size() > 9) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Where a path leads, found as the system finds it: the directory on the
// way opened by the system, then the links at its end followed one by one,
// each in the directory it lies in.
struct Place {
  enum Kind {
    Entry,       // `name` in `dir`; `exists` says whether anything is there, `entry` what
    OwnDescriptor,  // the run's own descriptor `fd`, named through its descriptor directory
    Nameless,    // an entry the system makes up (another process's descriptor): no name of a file
    Unknown,     // cannot be told: a directory on the way that does not open, too many links
  };
  Kind kind = Unknown;
  Descriptor dir;
  std::string name;
  struct stat entry {};
  bool exists = false;
  int fd = -1;
};

void resolve(const std::string& path, Place& at) {
  std::string dirPath, name;
  splitPath(path, dirPath, name);
  at.dir.reset(platform::openDirectory(dirPath));
  for (int hops = 0; hops <= 40; ++hops) {
    if (at.dir.get() < 0 || name.empty()) break;
    switch (platform::descriptorDirectory(at.dir.get())) {
      case platform::DescriptorDirectory::Own:
        at.fd = descriptorNumber(name);
        at.kind = at.fd >= 0 ? Place::OwnDescriptor : Place::Nameless;
        return;
      case platform::DescriptorDirectory::Other:
        at.kind = Place::Nameless;
        return;
      case platform::DescriptorDirectory::None:
        break;
    }
    if (::fstatat(at.dir.get(), name.c_str(), &at.entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) break;
      at.kind = Place::Entry;
      at.name = name;
      return;
    }
    if (!S_ISLNK(at.entry.st_mode)) {
      at.kind = Place::Entry;
      at.name = name;
      at.exists = true;
      return;
    }
    std::vector<char> buf(4096);
    ssize_t n;
    while ((n = ::readlinkat(at.dir.get(), name.c_str(), buf.data(), buf.size())) == static_cast<ssize_t>(buf.size())) {
      buf.resize(buf.size() * 2);
    }
    if (n <= 0) break;
    const std::string target(buf.data(), static_cast<size_t>(n));
    splitPath(target, dirPath, name);
    // A relative link is taken from the directory it lies in.
    at.dir.reset(target[0] == '/' ? platform::openDirectory(dirPath)
                                  : platform::openDirectoryAt(at.dir.get(), dirPath));
  }
  at.kind = Place::Unknown;
}

// Whether a descriptor is open for writing.
bool writable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR);
}

// A hidden name beside `name` in `dir`: ".NAME.XXXXXXXXXXXX", twelve random
// hex digits, with NAME cut (at a character's start) so that the whole fits
// the directory's limit on names. `attempt` counts the names tried.
std::string hiddenName(int dir, const std::string& name, unsigned attempt) {
  constexpr size_t kDecoration = 2 + 12;  // the two dots and the suffix
  const long max = ::fpathconf(dir, _PC_NAME_MAX);
  const size_t limit = max > 0 ? std::min<size_t>(static_cast<size_t>(max), 255) : 255;
  std::string base = name;
  if (base.size() + kDecoration > limit) {
    size_t keep = limit > kDecoration ? limit - kDecoration : 0;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  static const char kHex[] = "0123456789abcdef";
  unsigned char random[6];
  if (!platform::secureRandom(random, sizeof random)) {
    // Any name serves: the caller makes sure it is new.
    const unsigned long long n = static_cast<unsigned long long>(::getpid()) * 1000u + attempt;
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(n >> (8 * i));
  }
  std::string suffix;
  for (unsigned char b : random) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 15];
  }
  return "." + base + "." + suffix;
}

// A new, empty file in `dir`, beside `name`, under a hidden name no other
// file has, created exclusively and the owner's alone. The descriptor, or -1
// with errno.
int createBeside(int dir, const std::string& name, std::string& hidden) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    hidden = hiddenName(dir, name, attempt);
    const int fd = ::openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// How a file is to be kept.
struct Rules {
  mode_t mode;      // a new file's (less the umask unless exactMode)
  bool exactMode;   // exactly `mode`, for a new file and an old one alike
  bool secret;      // only a regular file: no stream, no descriptor; no ACL
};

// What the open reached and what is known of it.
struct Target {
  const std::string& path;  // as given: every reason names it so
  int fd;                   // the judging open's descriptor
  struct stat st;           // what it reached
  Removal& created;         // armed when the open created the file
};

// The ways out of an attempt to replace a file.
struct Outcome {
  enum Way { Done, Failed, InPlace, Again };
  Way way;
  std::optional<std::string> failure = std::nullopt;
};

// No new file can be made or put in the old one's place: no right to, no
// room, a name too long, a name something is mounted over.
bool noNewFile(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT || err == ENAMETOOLONG ||
         err == EBUSY || err == EXDEV;
}

// Gives the new file all that a user sees of the old one: owner and group,
// mode, ACL, extended attributes and the flags a user sets (for a secret,
// its own mode and no ACL). False where any of it cannot be given.
bool standIn(const Target& t, int fd, const struct stat& made, const Rules& rules) {
  if ((made.st_uid != t.st.st_uid || made.st_gid != t.st.st_gid) && ::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) {
    return false;
  }
  // The mode before the ACL: the ACL's mask then sets the group's bits as
  // the old file has them.
  const mode_t mode = rules.exactMode ? rules.mode : (t.st.st_mode & 07777);
  if (!platform::setFileMode(fd, mode) || !platform::copyAttributes(t.fd, fd, !rules.secret) ||
      !platform::copyFileFlags(t.fd, fd)) {
    return false;
  }
  struct stat now;
  return ::fstat(fd, &now) == 0 && now.st_uid == t.st.st_uid && now.st_gid == t.st.st_gid &&
         (now.st_mode & 07777) == mode;
}

// Moves the new file, still empty, to another hidden name: a directory that
// takes new files but lets none be renamed or removed (by an ACL, say, or a
// security policy) shows itself here, before a byte of the text is in the
// file. Where the move is refused, the file is removed if it can be, and one
// left behind holds nothing. False then.
bool renamesHere(int dir, const std::string& name, Removal& removal, const struct stat& made) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string moved = hiddenName(dir, name, attempt);
    struct stat st;
    if (::fstatat(dir, moved.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;  // taken: another name
    if (errno != ENOENT) break;
    if (::renameat(dir, removal.name().c_str(), dir, moved.c_str()) != 0) break;
    removal.arm(dir, std::move(moved), made);
    return true;
  }
  removal.removeNow();
  return false;
}

// Writes `bytes` to a new file beside the old one and renames it over it,
// where the new file can be the old one in every way a user sees.
Outcome replace(const Target& t, const Place& at, std::string_view bytes, const Rules& rules) {
  struct stat now;
  if (::fstat(t.fd, &now) != 0 || now.st_nlink != 1) return {Outcome::InPlace};
  auto failed = [&](const char* step, int err) {
    return Outcome{Outcome::Failed, std::string(step) + " " + t.path + ": " + errnoText(err)};
  };
  // A directory whose flags let nothing in it be renamed or removed keeps
  // no file beside the old one: none is made there.
  if (platform::appendOnlyDirectory(at.dir.get())) return {Outcome::InPlace};
  std::string hidden;
  Descriptor fd(createBeside(at.dir.get(), at.name, hidden));
  if (fd.get() < 0) return noNewFile(errno) ? Outcome{Outcome::InPlace} : failed("create", errno);
  struct stat made;
  if (::fstat(fd.get(), &made) != 0) {
    const int err = errno;
    ::unlinkat(at.dir.get(), hidden.c_str(), 0);
    return failed("create", err);
  }
  Removal removal;
  removal.arm(at.dir.get(), std::move(hidden), made);
  if (!renamesHere(at.dir.get(), at.name, removal, made)) return {Outcome::InPlace};
  if (!standIn(t, fd.get(), made, rules)) return {Outcome::InPlace};
  // Where there is room for the text once but not twice, it goes in place.
  auto roomless = [](int err) { return err == ENOSPC || err == EDQUOT; };
  size_t done = 0;
  if (!writeAll(fd.get(), bytes, done)) return roomless(errno) ? Outcome{Outcome::InPlace} : failed("write", errno);
  if (!platform::syncToDisk(fd.get())) return roomless(errno) ? Outcome{Outcome::InPlace} : failed("sync", errno);
  if (!fd.close()) return roomless(errno) ? Outcome{Outcome::InPlace} : failed("close", errno);
  if (::fstatat(at.dir.get(), at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, t.st)) {
    return {Outcome::Again};
  }
  if (::renameat(at.dir.get(), removal.name().c_str(), at.dir.get(), at.name.c_str()) != 0) {
    return noNewFile(errno) ? Outcome{Outcome::InPlace} : failed("rename", errno);
  }
  removal.keep();
  t.created.keep();
  // The rename itself lasts once the directory is on the disk; where the
  // directory cannot be flushed, the file is still in place.
  Descriptor dir(::openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) platform::syncToDisk(dir.get());
  return {Outcome::Done};
}

// Rewrites the file in place: the new text over the old from the start,
// then cut to its length. Should any step fail, the bytes it overwrote are
// written back and the file cut to its old length; the reason says whether
// that worked. The old text is read through a second descriptor (by the
// name in `at`, or by the path where the file has no name of its own), which
// a file the user may write but not read does not give: then there is
// nothing to put back. The caller holds the file's lock: its length and text
// are taken now, as the last writer left them, not as the open saw them.
std::optional<std::string> writeInPlace(const Target& t, const Place* at, std::string_view bytes, const Rules& rules) {
  const int fd = t.fd;
  struct stat now;
  if (::fstat(fd, &now) != 0) return "write " + t.path + ": " + errnoText(errno) + "; the file was left as it was";
  // A file this run created that another has written meanwhile is theirs.
  if (now.st_size != 0) t.created.keep();
  const off_t oldSize = now.st_size;
  const size_t kept = std::min(static_cast<size_t>(oldSize), bytes.size());
  std::string old;
  std::optional<std::string> unreadable;
  // Open until the end: where the file system makes the lock a record lock
  // (NFS), closing any descriptor of the file would let it go.
  Descriptor in;
  if (kept > 0) {
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    in.reset(at != nullptr ? ::openat(at->dir.get(), at->name.c_str(), kRead | O_NOFOLLOW)
                           : ::open(t.path.c_str(), kRead));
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
  // The mode and the ACL come first: a secret never sits in a file others
  // may read, not even by an entry of an old ACL that the mode now masks.
  if (rules.exactMode && (now.st_mode & 07777) != rules.mode && !platform::setFileMode(fd, rules.mode)) {
    return "chmod " + t.path + ": " + errnoText(errno);
  }
  if (rules.secret && !platform::removeAcl(fd)) return "chmod " + t.path + ": " + errnoText(errno);
  if (!writeAll(fd, bytes, written, 0)) {
    failed("write");
  } else if (!platform::syncToDisk(fd)) {
    failed("sync");
  } else if (::fstat(fd, &now) != 0) {
    failed("write");
  }
  // Cut to this text's own length, whatever length the file had meanwhile.
  const bool cut = !failure && now.st_size != static_cast<off_t>(bytes.size());
  if (cut && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) failed("write");
  if (!failure) {
    t.created.keep();
    // Only the cut is left to reach the disk; the old tail is gone by now.
    if (cut && !platform::syncToDisk(fd)) {
      return "sync " + t.path + ": " + errnoText(errno) + "; the new text is in place";
    }
    return std::nullopt;
  }

  // A file the write itself created goes again, and the reason is all
  // there is to say, as where a new file beside it failed; where it cannot
  // go (a directory that lets nothing be removed), it is left empty.
  if (t.created.armed()) {
    if (written > 0 && ::ftruncate(fd, 0) != 0) {
      return *failure + "; the new file could not be emptied: " + errnoText(errno);
    }
    return t.created.removeNow() ? *failure : *failure + "; the new file was left empty";
  }
  // Otherwise put back what was overwritten, and the old length.
  if (written == 0) return *failure + "; the file was left as it was";
  if (unreadable) return *failure + "; the old text could not be put back: " + *unreadable;
  size_t back = 0;
  if (!writeAll(fd, std::string_view(old).substr(0, std::min(written, old.size())), back, 0) ||
      ::ftruncate(fd, oldSize) != 0 || !platform::syncToDisk(fd)) {
    return *failure + "; the old text could not be put back: " + errnoText(errno);
  }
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
// open, and the open itself does not wait; where a plain write would wait
// (a FIFO without a reader, a file another process holds a lease on), the
// hold ends for the wait, as the wait may take long and be interrupted.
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
    // A FIFO with no reader yet: wait for one. Where the name leads to a
    // regular file by then, it is kept as any other: signals are held again
    // before a copy of it can be made.
    held.reset();
    o.fd = ::open(path.c_str(), kWrite & ~O_NONBLOCK, mode);
    if (o.fd >= 0) held.emplace();
  } else if (o.fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::stat(path.c_str(), &before) == 0 &&
             S_ISREG(before.st_mode)) {
    // A regular file under another process's lease: wait until it lets go.
    held.reset();
    o.fd = ::open(path.c_str(), kWrite & ~O_NONBLOCK, mode);
    if (o.fd >= 0) held.emplace();
  }
  if (o.fd < 0) {
    o.err = errno;
    return o;
  }
  struct stat st;
  o.created = dangling && ::fstat(o.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  return o;
}

// Two runs that write one file in place at once would mix their texts: each
// takes the file's lock first (platform::lockFile, which two runs of pelkin
// honour whatever else holds the file open), so that one writes after the
// other, each from the text and length the other left. The wait is bounded:
// a lock held for longer is not one of ours (on macOS, where a script's
// flock meets ours, a script that holds the file under its own lock while it
// runs pelkin, say), and the write goes ahead as a plain write would. Signals act while it waits, unless this run's open created
// the file, which they would leave behind.
constexpr double kLockWaitSeconds = 5;

void lockForWritingInPlace(int fd, const Removal& created, std::optional<HeldSignals>& held) {
  if (!created.armed()) held.reset();
  platform::lockFile(fd, kLockWaitSeconds);
  if (!held) held.emplace();
}

// One attempt at keeping a file: its failure, or `again` when another
// writer put something else in the place of the file this attempt opened,
// so that what it wrote would go to a file the name no longer leads to.
struct Attempt {
  std::optional<std::string> failure;
  bool again = false;
};

// Where the path names one of the run's own descriptors, open for writing,
// through its descriptor directory: that descriptor is written through (a
// secret refused). Nothing where the path names no such descriptor.
std::optional<Attempt> writeThroughNamedDescriptor(const std::string& path, std::string_view bytes,
                                                   const Rules& rules) {
  Place named;
  resolve(path, named);
  if (named.kind != Place::OwnDescriptor || !writable(named.fd)) return std::nullopt;
  if (rules.secret) return Attempt{path + ": is one of the run's own open files"};
  // The system judges as for a plain write. Its descriptor is not used (on
  // macOS it shares the run's open file description, so it is opened
  // without changing that description's flags).
  Descriptor judged(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (judged.get() < 0) return Attempt{"open " + path + ": " + errnoText(errno)};
  struct stat opened, held;
  if (::fstat(judged.get(), &opened) != 0 || ::fstat(named.fd, &held) != 0 || !sameFile(opened, held)) {
    return std::nullopt;  // changed meanwhile: whatever the path now reaches decides
  }
  judged.close();
  return Attempt{writeThrough(named.fd, path, bytes)};
}

Attempt keepOnce(const std::string& path, std::string_view bytes, const Rules& rules) {
  if (rules.secret) {
    // Nothing but a regular file is even opened for a secret.
    struct stat seen;
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
      return {S_ISDIR(seen.st_mode) ? path + ": " + errnoText(EISDIR) : path + ": not a regular file"};
    }
  }
  if (std::optional<Attempt> through = writeThroughNamedDescriptor(path, bytes, rules)) return *through;

  // From before the file might be created until it, or the new file beside
  // it, is in place or gone.
  std::optional<HeldSignals> held(std::in_place);
  std::string createdName = path;  // made before the open: nothing is allocated between it and the arming
  const Opened opened = openAsAPlainWrite(path, rules.mode, rules.secret, held);
  if (opened.fd < 0) return {"open " + path + ": " + errnoText(opened.err)};
  Descriptor fd(opened.fd);
  Place place;  // before `created`, which may name a file in its directory
  Removal created;
  Target t{path, fd.get(), {}, created};
  const bool stated = ::fstat(fd.get(), &t.st) == 0;
  if (opened.created && stated && S_ISREG(t.st.st_mode)) {
    // Where the path is a link, its target is found below by name.
    struct stat at;
    if (::lstat(path.c_str(), &at) == 0 && sameFile(at, t.st)) created.arm(AT_FDCWD, std::move(createdName), t.st);
  }
  if (!stated) return {"open " + path + ": " + errnoText(errno)};
  if (!S_ISREG(t.st.st_mode)) {
    if (rules.secret) return {path + ": not a regular file"};
    // A stream: it may wait for its reader, and may be interrupted then.
    held.reset();
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return {writeThrough(fd.get(), path, bytes)};
  }

  // A regular file never makes a write wait for a while and try again: the
  // open's O_NONBLOCK goes, so that a write the file system holds back (a
  // mandatory lock, a FUSE file) waits in the system rather than in a loop
  // around a file that always looks ready, with every signal held.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }

  resolve(path, place);
  switch (place.kind) {
    case Place::Entry:
      // Another writer put something else at the name (or took it away)
      // since the open: what went to this file would be lost.
      if (!place.exists || !sameFile(place.entry, t.st)) return {std::nullopt, true};
      if (opened.created && !created.armed()) {
        std::string name = place.name;
        created.arm(place.dir.get(), std::move(name), t.st);
      }
      break;
    case Place::OwnDescriptor:  // one not open for writing, reopened by the system
    case Place::Nameless:
      // No name of the file's own to replace it by: written in place, as a
      // plain write writes it. A secret is only kept in a file of its own.
      if (rules.secret) return {path + ": not a file that can be replaced"};
      break;
    case Place::Unknown:
      break;
  }

  if (place.kind == Place::Entry) {
    const Outcome o = replace(t, place, bytes, rules);
    switch (o.way) {
      case Outcome::Done:
        return {};
      case Outcome::Failed:
        return {o.failure};
      case Outcome::Again:
        return {std::nullopt, true};
      case Outcome::InPlace:
        break;
    }
  }
  lockForWritingInPlace(fd.get(), created, held);
  if (place.kind == Place::Entry) {
    struct stat now;
    if (::fstatat(place.dir.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, t.st)) {
      return {std::nullopt, true};
    }
  }
  Attempt a{writeInPlace(t, place.kind == Place::Entry ? &place : nullptr, bytes, rules)};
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
