// Arbitrary bytes as a manifest: strict decoding, classification, the JSON
// form of the observed server, and the credential scrub of the raw copy.
#include "core/json.h"
#include "submission/manifest.h"
#include "submission/scrub.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  manifest m;
  std::string err;
  if (decodeManifest(bytes, m, err)) {
    Classified c = classify(m);
    if (!c.refusal) {
      // A classified server always has a name and one of the three transports.
      if (c.server.DeclaredName.empty()) std::abort();
      if (c.server.Transport != "http" && c.server.Transport != "sse" && c.server.Transport != "stdio") std::abort();
      std::string out;
      if (!encodeJSON(toJson(c.server), 2, out, err)) std::abort();
    }
  }

  if (auto raw = scrubbed(bytes)) {
    // Scrubbing what is already scrubbed changes nothing.
    Json again = *raw;
    scrubValue(again);
    if (again != *raw) std::abort();
    std::string out;
    if (!encodeJSON(*raw, -1, out, err)) std::abort();
  }
  return 0;
}
