/*
 * Turns filesystem state into plain strings so two snapshots can be compared with simple equality.
 * `entryAt` sums up one path without following a final link. `namesIn` gives a directory's names
 * in sorted order. `attributesOf` renders a path's extended attributes sorted by name, with hex
 * values; it is empty on other platforms than Linux. `accessAcl` builds a binary blob of
 * fixed-width little-endian fields from (tag, perm, id) tuples.
 */
#include "e2e/entries.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <filesystem>

namespace fake {

namespace fs = std::filesystem;

std::string entryAt(const std::string& path) {
  struct stat st;
  // lstat describes a link itself rather than its target. Any lstat failure, not only a missing
  // path, reports "nothing".
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  // Mode bits print in decimal: a 0644 file with inode 42 owned by 1000:1000 gives "42 file 420
  // 1000:1000".
  return std::to_string(st.st_ino) + (S_ISREG(st.st_mode) ? " file " : " other ") + std::to_string(st.st_mode & 07777) +
         " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  // A std::set keeps the names sorted, and directory_iterator skips "." and "..".
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string attributesOf(const std::string& path) {
  std::string out;
#if defined(__linux__)
  static const char kDigits[] = "0123456789abcdef";
  std::vector<char> names(65536);
  // The list comes back as NUL-terminated names packed together. If the call fails or finds none,
  // n is not positive and the loop below does nothing.
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> sorted;
  for (ssize_t at = 0; n > 0 && at < n;) {
    // Each name is read up to its NUL, so the next one starts size() + 1 bytes on.
    sorted.emplace_back(names.data() + at);
    at += static_cast<ssize_t>(sorted.back().size()) + 1;
  }
  // Sorting makes the result independent of the order the filesystem lists names in.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    std::vector<char> value(65536);
    const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out += " " + name + "=";
    // An unreadable value shows as "?". Each readable byte becomes two lowercase hex digits, high
    // nibble first: byte 10 gives "0a".
    if (v < 0) out += "?";
    for (ssize_t i = 0; i < v; ++i) {
      const auto c = static_cast<unsigned char>(value[static_cast<size_t>(i)]);
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
#else
  (void)path;
#endif
  return out;
}

std::string accessAcl(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
  std::string blob;
  // Writes the low byte first: put(2, 4) appends 02 00 00 00.
  auto put = [&blob](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the format's version
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return blob;
}

}  // namespace fake
