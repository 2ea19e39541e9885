// Arbitrary bytes as a bundle: the reader opens them as a ZIP archive from a
// temporary file and looks for the manifest entry, as submit does.
#include "submission/manifest.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/bundle_fuzz_XXXXXX.mcpb";
  int fd = mkstemps(path, 5);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);

  std::string bytes, err;
  const bool ok = pelkin::readManifest(path, bytes, err);
  std::remove(path);
  if (ok && bytes.size() > pelkin::kMaxManifestBytes) std::abort();
  if (!ok && err.empty()) std::abort();
  return 0;
}
