// Paths as pelkin joins and cleans them, and the file services the writer of
// kept files stands on: its lock, a file's flags and ACL.
#include "core/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pelkin {
namespace {

TEST(Paths, Clean) {
  EXPECT_EQ(cleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(cleanPath("/../x"), "/x");
  EXPECT_EQ(cleanPath("a/../../b"), "../b");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(joinPath("/home/u/", ".pelkin.json"), "/home/u/.pelkin.json");
  EXPECT_EQ(dirName("/home/u/.config/pelkin/config.json"), "/home/u/.config/pelkin");
  EXPECT_EQ(dirName(".pelkin.json"), ".");
}

// A scratch file, gone with the test.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/pelkin-platform-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
  }
  ~Scratch() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The lock of a file open twice: the second open waits for the first's lock
// no longer than it is told to, and has it once it is let go.
TEST(FileLock, AHeldLockIsWaitedForWithinTheBound) {
  Scratch file;
  ASSERT_GE(file.fd(), 0);
  const int first = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  const int other = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(platform::lockFile(first, 0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::lockFile(other, 0.3));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // Another descriptor of the file closing keeps the lock (a lock of the
  // process would go with it); the holder's own closing lets it go.
  ::close(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(platform::lockFile(other, 0));
  ::close(first);
  EXPECT_TRUE(platform::lockFile(other, 0.3));
  ::close(other);
}

#if defined(__linux__)
int flagsOf(int fd) {
  int flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
}
bool setFlags(int fd, int flags) { return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0; }
#endif

// The flags a user sets go to the new file as the old one has them: those
// the old one has are given, those the new one has of its own go; a file
// that may not be renamed or removed has none to give.
TEST(FileFlags, TheNewFileCarriesExactlyTheOldOnes) {
#if defined(__linux__)
  Scratch from, to;
  const int before = flagsOf(from.fd());
  if (before < 0 || !setFlags(from.fd(), before | FS_NODUMP_FL | FS_NOATIME_FL)) {
    GTEST_SKIP() << "no inode flags on this file system: " << std::strerror(errno);
  }
  ASSERT_TRUE(setFlags(to.fd(), flagsOf(to.fd()) | FS_SYNC_FL));
  EXPECT_TRUE(platform::copyFileFlags(from.fd(), to.fd()));
  const int user = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
  EXPECT_EQ(flagsOf(to.fd()) & user, FS_NODUMP_FL | FS_NOATIME_FL);

  if (setFlags(from.fd(), flagsOf(from.fd()) | FS_APPEND_FL)) {  // root only
    EXPECT_FALSE(platform::copyFileFlags(from.fd(), to.fd()));
    EXPECT_EQ(flagsOf(to.fd()) & FS_APPEND_FL, 0);
    setFlags(from.fd(), flagsOf(from.fd()) & ~FS_APPEND_FL);
  }
#else
  GTEST_SKIP() << "the flags are set here as Linux sets them";
#endif
}

// removeAcl leaves no entry of an ACL, and succeeds where there is none.
TEST(FileAcl, RemovedWholeAndNothingToRemove) {
#if defined(__linux__)
  Scratch file;
  EXPECT_TRUE(platform::removeAcl(file.fd()));
  // owner rw-, user:daemon rw-, group r--, mask rw-, others ---.
  const unsigned char acl[] = {2, 0, 0, 0,                                      //
                               1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff, 2, 0, 6, 0, 1, 0, 0, 0,  //
                               4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff, 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                               0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  if (::fsetxattr(file.fd(), "system.posix_acl_access", acl, sizeof acl, 0) != 0) {
    GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
  }
  EXPECT_TRUE(platform::removeAcl(file.fd()));
  char value[256];
  EXPECT_LT(::fgetxattr(file.fd(), "system.posix_acl_access", value, sizeof value), 0);
  EXPECT_EQ(errno, ENODATA);
#else
  GTEST_SKIP() << "the ACL is set here as Linux keeps it";
#endif
}

}  // namespace
}  // namespace pelkin
