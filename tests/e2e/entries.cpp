#include "e2e/entries.h"

#include <sys/stat.h>

#include <filesystem>

namespace fake {

namespace fs = std::filesystem;

std::string entryAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  return std::to_string(st.st_ino) + (S_ISREG(st.st_mode) ? " file " : " other ") + std::to_string(st.st_mode & 07777) +
         " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace fake
