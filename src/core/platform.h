// The operating-system services pelkin needs, in one place: the files it
// reads and writes, the directories it makes, where the libraries it loads
// are found, the C library's case tables, names, random bytes and clocks.
// Everything that differs between macOS (the target) and Linux (where we
// build and test) lives behind these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin::platform {

// The user's home directory: $HOME, absent when empty or unset.
std::optional<std::string> homeDir();

// The per-user configuration directory: on macOS "Library/Application
// Support" under $HOME; elsewhere $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config. Absent when it cannot be determined.
std::optional<std::string> userConfigDir();
// The same for the given $HOME and $XDG_CONFIG_HOME (absent or empty when
// unset), so that tests can ask where pelkin looks for another HOME.
std::optional<std::string> userConfigDirFor(const std::optional<std::string>& home,
                                            const std::optional<std::string>& xdgConfigHome);

// The operating system's name as submissions report it: "darwin", "linux", …
const char* osName();

// A PEM file of trusted roots that stands in for the system store when the
// environment names one ($SSL_CERT_FILE), as is the convention on Linux;
// absent means the TLS library's own default store. Only its name: the
// caller reads it (cabundle.h) before any connection is made.
std::optional<std::string> systemRootsFile();

// Makes sure descriptors 0, 1 and 2 are open, so that no file or socket
// opened later takes one of their numbers and receives what was meant for a
// closed standard stream. A closed one gets /dev/null in its place; standard
// output gets it opened for reading only, so that every write to it still
// fails ("bad file descriptor") as it would have.
void holdStandardDescriptors();

// Seconds on a clock that never jumps with the wall clock.
double monotonicSeconds();
void sleepSeconds(double seconds);

}  // namespace pelkin::platform

namespace pelkin {

// Joins path elements with '/' and cleans the result: repeated separators
// collapse, "." and ".." elements are resolved, a trailing '/' goes.
std::string joinPath(const std::string& a, const std::string& b);
std::string cleanPath(const std::string& path);
std::string dirName(const std::string& path);

}  // namespace pelkin

namespace pelkin::platform {
// The C library's text for an errno value, starting in lower case, as our
// error texts do ("permission denied").
std::string errnoText(int err);

// What a directory is to the process file system: the run's own descriptor
// directory (/dev/fd, /proc/self/fd, however it was reached), where the
// entry named N is descriptor N; another such directory of the system's
// (another process's descriptors, say), whose entries are not names of the
// files they lead to; or an ordinary one.
enum class DescriptorDirectory { None, Own, Other };
DescriptorDirectory descriptorDirectory(int dirfd);

// Opens a directory to work in it (openat, fstatat, renameat, unlinkat),
// also one the user may search but not list. -1 with errno.
int openDirectory(const std::string& path);
int openDirectoryAt(int at, const std::string& path);

// Gives the file open at `to` the extended attributes of the one at `from`
// (and its ACL when `withAcl`; otherwise `to` is left with none, whatever
// its directory would pass on), and takes from it any it has of its own.
// True only when, afterwards, what `to` carries is exactly that.
bool copyAttributes(int from, int to, bool withAcl);

// Takes every ACL entry from an open file, as `chmod -N` does on macOS and
// `setfacl -b` on Linux; the mode is left as it is. True when the file has
// no ACL afterwards (a file system without ACLs has none).
bool removeAcl(int fd);

// The flags a user sets on a file beside its mode (chattr's on Linux: no
// dump, no access times, synchronous writes...; chflags's on macOS), which
// a file that takes another's place by rename would not carry. Gives the
// file open at `to` those of the file open at `from`; true only when `to`
// then carries exactly those. False, and nothing given, where `from`
// carries one that keeps a file from being renamed or removed (immutable,
// append-only, no unlink): such a file is no file to replace. A file system
// without such flags has none to give.
bool copyFileFlags(int from, int to);

// Whether the system's flags on the directory open at `dir` let files be
// made in it but none be renamed or removed (append-only). False where that
// cannot be told.
bool appendOnlyDirectory(int dir);

// Takes an exclusive advisory lock on an open file (one that belongs to the
// open file, so that two runs exclude each other whatever else they hold
// open: on Linux a lock of the open file description, which a script's
// flock does not meet; elsewhere flock), waiting for it up to `seconds`.
// True when it is held, until the file's last descriptor of that open
// closes; false where it could not be had in that time, or the file system
// has no such locks.
bool lockFile(int fd, double seconds);

// Holds every signal the kernel can hold, those the C library keeps for
// itself included (on Linux 32 and 33, which it drops from any mask it is
// given); `before` receives the mask to restore. False when nothing was held.
bool holdAllSignals(sigset_t* before);
void restoreSignals(const sigset_t& before);

// Flushes a file (or a directory's entries) to the disk: on macOS to the
// drive's platters where the file system supports it, not only to its
// cache. False with errno when that failed.
bool syncToDisk(int fd);

// Gives an open file exactly `mode`. A bit the system refuses to set on a
// regular file for this user (macOS refuses the sticky bit to all but root)
// is left off and the rest set. False with errno when nothing could be set.
bool setFileMode(int fd, unsigned mode);

// Gives the directory at `dir` (never through a symbolic link) exactly
// `mode`. False with errno.
bool setDirectoryMode(const std::string& dir, unsigned mode);

// A write past the file-size limit (ulimit -f) fails with "file too large"
// instead of ending the process with a signal: called once at start.
void ignoreFileSizeSignal();

}  // namespace pelkin::platform

namespace pelkin::platform {
// The files to try, in order, for the shared libraries we load on demand
// (core/libs.h): first the exact file the build found at configure time,
// then the paths (on Linux also the names) under which the system usually
// has it; on macOS full paths only. For simdjson only the build's own file,
// by its versioned name, and nothing when the build links it. Never a file
// that forbiddenLibrary() refuses.
std::vector<std::string> curlLibraryFiles();
std::vector<std::string> cryptoLibraryFiles();
std::vector<std::string> simdjsonLibraryFiles();

// Whether the system stops a process that loads this file, so it must never
// be tried: on macOS the unversioned libcrypto and libssl in /usr/lib, also
// what their bare names ("libcrypto.dylib") can lead the loader to.
bool forbiddenLibrary(const std::string& file);
}  // namespace pelkin::platform

namespace pelkin::platform {
// Memory of `size` bytes at `p` that is about to be filled once, in bulk
// (an answer's body, the parser's buffers): where the system can, back it
// with large pages so that it does not fault in page by page. Only a hint.
void adviseBulkMemory(void* p, size_t size);

// The size of a block malloc gave: at least what was asked for.
size_t allocationSize(void* p);

// Makes room in `s` for at least `capacity` bytes, advising the new memory
// as bulk memory when it is large.
void reserveBulk(std::string& s, size_t capacity);
}  // namespace pelkin::platform

namespace pelkin::platform {
// libzip's files to try, most likely first (on macOS full paths only).
std::vector<std::string> zipLibraryFiles();

// The machine's host name as the system reports it; absent when it cannot
// be read.
std::optional<std::string> hostName();

// The name of the user account running the program; absent when the account
// cannot be looked up or has no name.
std::optional<std::string> accountName();

// One code point in lower or upper case, by the C library's tables under a
// UTF-8 locale of our own, so that the user's locale settings play no part;
// unchanged where the system has no such locale.
uint32_t lowerCaseRune(uint32_t cp);
uint32_t upperCaseRune(uint32_t cp);

// Fills `n` bytes from the system's secure random source. Returns false
// when the source failed; bytes it did not reach are left as they were.
bool secureRandom(unsigned char* buf, size_t n);
}  // namespace pelkin::platform

namespace pelkin::platform {
// Waits until descriptor `fd` takes more bytes: for a descriptor set not to
// wait (O_NONBLOCK, as some parents hand their children a pipe), whose write
// failed with EAGAIN. A signal does not end the wait. A descriptor in error
// (its reader gone) counts as ready, so that the next write says why. False,
// with errno, when the descriptor cannot be waited on at all.
bool waitUntilWritable(int fd);

// Writes all of `bytes` to `fd`: at the descriptor's offset, or at `at` (the
// descriptor's own offset left where it is), waiting where a descriptor set
// not to wait is full. False with errno when a write fails; `done` counts
// what was written.
bool writeAll(int fd, std::string_view bytes, size_t& done, long long at = -1);
}  // namespace pelkin::platform
