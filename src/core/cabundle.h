// CA bundles: a PEM file the user names, read for use as the only trusted
// roots of a connection.
#pragma once

#include <string>

namespace pelkin {

// The usable certificates of the bundle at `path`, re-encoded: blocks of
// other types, blocks with headers and damaged ones are left out.
struct CABundle {
  enum class Problem { None, Unreadable, NoCertificates };
  Problem problem = Problem::None;
  std::string reason;  // the file system's reason when Unreadable
  std::string pem;     // the usable certificates, re-encoded
};
CABundle readCABundle(const std::string& path);

}  // namespace pelkin
