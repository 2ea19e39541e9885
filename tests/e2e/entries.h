// What sits in the file system, for tests that check what a command left
// there.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fake {

// What sits at a path, a link not followed: "link -> TEXT", or the entry's
// inode, kind ("file" or "other") and mode, owner and group, so that a test
// sees whether a file was replaced, rewritten in place or changed hands;
// "nothing" when nothing is there.
std::string entryAt(const std::string& path);

// The names in a directory.
std::set<std::string> namesIn(const std::string& dir);

// The extended attributes of an entry, its ACL among them, a link not
// followed: " NAME=HEX" each, in name order; "" where there are none (and
// where the system is not Linux).
std::string attributesOf(const std::string& path);

// A POSIX ACL as Linux keeps it in the attribute system.posix_acl_access
// (or system.posix_acl_default): (tag, permissions, id) entries in order,
// the tags 0x01 owner, 0x02 a user, 0x04 the group, 0x08 a group, 0x10 the
// mask, 0x20 others; kNoId for the entries that name no one.
inline constexpr uint32_t kNoId = 0xffffffff;
std::string accessAcl(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries);

}  // namespace fake
