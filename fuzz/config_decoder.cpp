// The configuration decoder on any file content: a record it accepts
// writes and reads back unchanged; one it refuses comes with a reason.
#include "core/config.h"
#include "check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Config cfg;
  std::string err;
  if (!decodeConfig(bytes, cfg, err)) {
    // A reason, and a short one: never the input itself.
    FUZZ_CHECK(!err.empty() && err.size() < 200);
    return 0;
  }
  const std::string written = encodeConfig(cfg);
  Config again;
  FUZZ_CHECK(decodeConfig(written, again, err));
  FUZZ_CHECK(again.Server == cfg.Server && again.Token == cfg.Token && again.Insecure == cfg.Insecure &&
             again.CACert == cfg.CACert);
  FUZZ_CHECK(encodeConfig(again) == written);
  return 0;
}
