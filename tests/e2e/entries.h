// What sits in the file system, for tests that check what a command left
// there.
#pragma once

#include <set>
#include <string>

namespace fake {

// What sits at a path, a link not followed: "link -> TEXT", or the entry's
// inode, kind ("file" or "other") and mode, owner and group, so that a test
// sees whether a file was replaced, rewritten in place or changed hands;
// "nothing" when nothing is there.
std::string entryAt(const std::string& path);

// The names in a directory.
std::set<std::string> namesIn(const std::string& dir);

}  // namespace fake
