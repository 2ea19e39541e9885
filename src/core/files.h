// Files the user keeps: how pelkin reads one back (the configuration, a
// document named as input), and how it writes one (the configuration, an
// export) so that what was there is never lost half-way.
//
// A write lets the system judge first: the path is opened as a plain write
// would open it (links, permissions and the kernel's protections of links
// and sticky directories apply; a file under a lease is waited for),
// without truncating, and the rest is decided by what that open reached,
// never by how the path is spelled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin::files {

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
  std::string reason;  // when Unreadable: "open PATH: no such file or directory"
  std::string op;      // … and its parts: the step ("open", "read")
  std::string why;     // and the file system's reason, without the path
};
BoundedRead readRegularFile(const std::string& path, size_t limit);

// What a file the user names as input may hold at most: a policy document
// to evaluate, a webhook definition, a manifest, a CA bundle.
inline constexpr size_t kMaxInputFileBytes = 16u << 20;

// Such a file, read as readRegularFile reads it; or nothing with a short
// reason: "not a regular file", "file is larger than 16 MiB", or the file
// system's ("open PATH: no such file or directory").
std::optional<std::string> readInputFile(const std::string& path, std::string& reason);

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

// mkdir -p: creates `dir` and its missing parents, each exactly 0700
// whatever the file-creation mask (a directory pelkin makes is the user's
// alone, and usable by the user); a directory that exists is left as it
// is. The reason on failure, such as "mkdir DIR: permission denied" (or
// "not a directory" when a file is in the way).
std::optional<std::string> makeDirectories(const std::string& dir);

// Gives a directory that the user owns exactly `mode` when the group or
// others have any permission on it. Nothing happens when it cannot be opened
// (writing into it will say why); the reason when the change fails:
// "chmod DIR: …".
std::optional<std::string> restrictDirectory(const std::string& dir, unsigned mode);

// Both writers below follow one rule: after a good write, a file that was
// there is as a plain write (`cat new > PATH`) would leave it (its text,
// owner, group, mode, ACL, extended attributes and every name it has);
// after a failed one, it is as it was. What the judging open reached
// decides how (see the table in files_write.cpp):
// - a path naming one of the run's own descriptors through the run's
//   descriptor directory (/dev/stdout, /dev/fd/N, however reached) is
//   written through that descriptor, at its offset and appending where it
//   appends, never opened again or truncated;
// - anything else that is not a regular file (a FIFO, a terminal or other
//   device) is a stream, written through in place;
// - a regular file that a new file can stand in for wholly (one name, and
//   its owner, group, mode, ACL, attributes and the flags a user sets given
//   to the new file, in a directory that lets it be renamed) is replaced: a
//   new file beside it under a hidden unique name, flushed to the disk,
//   renamed over it, so that readers see old or new whole;
// - any other regular file is rewritten in place and cut to its new length,
//   under the file's lock, so that two runs doing so at once take turns (a
//   lock held for long, not by another run, is waited for a few seconds
//   only); should that fail, the old text is written back and the reason
//   says whether that worked, or a file the write created goes again.
// No signal that can be held, no limit and no exception leaves a part or a
// copy behind. The reason on failure names the step and the path as given:
// "open PATH: …" (where the system refuses the write), "create PATH: …",
// "write PATH: …", "sync PATH: …", "rename PATH: …", with "; the old text
// was put back", "; the old text could not be put back: …" or "; the file
// was left as it was" for a write in place (nothing more where the file it
// created is gone again; "; the new file was left empty" where the
// directory kept it).

// Saves a secret (the configuration) at `path`: exactly `mode`, whatever
// the umask, for a new file and an old one alike, and no ACL (an old file
// written in place loses its entries before the secret goes in). Nothing but a
// regular file is written: a FIFO, device, socket or directory there, or a
// path naming one of the run's own descriptors, is refused without a byte
// written: "PATH: not a regular file", "PATH: is a directory", "PATH: is
// one of the run's own open files". A file written in place is given
// `mode` before a byte of the secret goes in ("chmod PATH: …" where it
// cannot be).
std::optional<std::string> saveSecret(const std::string& path, std::string_view bytes, unsigned mode);

// Saves `bytes` at `path` as a file the user keeps (an export); a missing
// file is created with mode 0644 less the umask.
std::optional<std::string> saveFile(const std::string& path, std::string_view bytes);

}  // namespace pelkin::files
