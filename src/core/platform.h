// The operating-system services pelkin needs, in one place: the files it
// reads and writes, the directories it makes, where the libraries it loads
// are found, the C library's case tables, names, random bytes and clocks.
// Everything that differs between macOS (the target) and Linux (where we
// build and test) lives behind these functions.
#pragma once

#include <cstdint>
#include <optional>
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
// absent means the TLS library's own default store.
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

// A file read for a small, trusted purpose (the configuration file, say),
// which must neither hang nor exhaust memory whatever sits at the path.
// Only a regular file is read (a symbolic link to one is followed); a FIFO
// or device is never waited on or drained, and a file over `limit` bytes is
// not read whole. A file that grows past the limit while it is read counts
// as too large.
struct BoundedRead {
  enum Status {
    Ok,          // `data` holds the whole file
    Unreadable,  // missing, no permission, a directory, a read error: `reason` says
    NotRegular,  // a FIFO, device or socket
    TooLarge,    // more than `limit` bytes
  };
  Status status = Unreadable;
  std::string data;
  std::string reason;
};
BoundedRead readRegularFile(const std::string& path, size_t limit);

// What is at a path, a symbolic link followed: a regular file, a directory,
// something else (a FIFO, a device, a socket), or nothing that can be looked
// at, with the file system's reason ("no such file or directory").
struct FileKind {
  enum Kind { Unreadable, Regular, Directory, Other };
  Kind kind = Unreadable;
  std::string reason;
};
FileKind fileKind(const std::string& path);

// Whether anything is at the path, a dangling symbolic link too.
bool pathExists(const std::string& path);

// mkdir -p: creates `dir` and its missing parents, each with `mode` (less
// the umask). The reason on failure, such as "mkdir DIR: permission denied"
// (or "not a directory" when a file is in the way).
std::optional<std::string> makeDirectories(const std::string& dir, unsigned mode);

// Gives a directory that the user owns exactly `mode` when the group or
// others have any permission on it. Nothing happens when it cannot be opened
// (writing into it will say why); the reason when the change fails:
// "chmod DIR: …".
std::optional<std::string> restrictDirectory(const std::string& dir, unsigned mode);

// Replaces the regular file at `path` with one holding exactly `bytes`, or
// creates it, so that whoever reads the path sees either the old file whole
// or the new one whole, never a mix or a part: for the configuration, which
// holds a secret. A symbolic link at the path (a chain of them) stays as it
// is: its final target is replaced, or created when it is not there. The new
// file is written beside the one it replaces under a hidden unique name,
// given exactly `mode` (the umask plays no part) and the old file's owner
// and group where the process may set them, flushed to the disk, then
// renamed over it. Nothing but a regular file is ever replaced, and nothing
// at the path is opened: a FIFO, device, socket or directory there (or at
// the link's target), or a path through /dev, is refused, "PATH: not a
// regular file" or "PATH: is a directory". On any failure the old file is
// left as it was and the new one removed; the reason names the step and the
// file replaced: "create PATH: …", "write PATH: …", "sync PATH: …",
// "close PATH: …", "rename PATH: …". Interrupting signals wait until the
// new file is renamed or removed, so none leaves it behind.
std::optional<std::string> replaceFile(const std::string& path, std::string_view bytes, unsigned mode);

// Saves `bytes` at `path` as a file the user keeps (an export): a regular
// file there (or at the end of the links there) is replaced whole as
// replaceFile does, keeping its mode and, where the process may set them,
// its owner and group; a missing one is created with mode 0644 less the
// umask. A file the user may not write is refused as a write would refuse
// it. A stream, a FIFO, a terminal or other device, /dev/stdout or a
// process substitution, is written through in place and never replaced.
// Where the directory takes no new file (one the user may not write to,
// holding a file the user may), the file is rewritten in place. The reason
// on failure as replaceFile's, or "open PATH: …", "write PATH: …",
// "close PATH: …" for a write in place; a file such a write created is
// removed again.
std::optional<std::string> saveFile(const std::string& path, std::string_view bytes);

// A write past the file-size limit (ulimit -f) fails with "file too large"
// instead of ending the process with a signal: called once at start.
void ignoreFileSizeSignal();

// What a file the user names as input may hold at most: a policy document
// to evaluate, a webhook definition, a manifest, a CA bundle.
inline constexpr size_t kMaxInputFileBytes = 16u << 20;

// Such a file, read as readRegularFile reads it; or nothing with a short
// reason: "not a regular file", "file is larger than 16 MiB", or the file
// system's ("open PATH: no such file or directory").
std::optional<std::string> readInputFile(const std::string& path, std::string& reason);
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
