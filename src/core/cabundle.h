// CA bundles: a PEM file the user names, read for use as the only trusted
// roots of a connection.
#pragma once

#include <cstddef>
#include <string>

namespace pelkin {

// The most a file of roots may hold: libcurl takes roots handed to it as
// text (CURLOPT_CAINFO_BLOB) only up to its input limit, and a refused set
// would leave it with the default roots. A bundle of every public root is a
// few hundred KiB.
inline constexpr size_t kMaxRootsBytes = 8000000;

// The usable certificates of the bundle at `path`, re-encoded: blocks of
// other types, blocks with headers and damaged ones are left out.
struct CABundle {
  enum class Problem { None, Unreadable, NoCertificates };
  Problem problem = Problem::None;
  std::string path;    // the file it was read from
  std::string op;      // when Unreadable, what failed: "open" or "read"
  std::string reason;  // … and why, without the path ("no such file or directory")
  std::string pem;     // the usable certificates, re-encoded
};
CABundle readCABundle(const std::string& path);

// The file of roots the environment names in place of the default ones
// (platform::systemRootsFile), read as a bundle is read, so that a FIFO or a
// device there is refused rather than waited on; its text is kept as it is,
// for the TLS library to take as it would take the file. A file without one
// usable certificate is refused as a bundle is.
CABundle readRootsFile(const std::string& path);

// A problem of a bundle in the request pipeline's words, which name the
// file once: "read CA cert PATH: no such file or directory", "CA cert PATH
// contains no usable PEM blocks".
std::string caProblemText(const CABundle& bundle);
// The same in login's words, a whole line: "Error reading CA cert: open
// PATH: no such file or directory\n", "Error: CA cert PATH contains no
// usable PEM blocks\n".
std::string caProblemLine(const CABundle& bundle);

}  // namespace pelkin
