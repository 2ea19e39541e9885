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

// The file of roots the environment names in place of the default ones
// (platform::systemRootsFile), read as a bundle is read, so that a FIFO or a
// device there is refused rather than waited on; its text is kept as it is,
// for the TLS library to take as it would take the file. Unreadable, with
// the reason, or None.
CABundle readRootsFile(const std::string& path);

}  // namespace pelkin
