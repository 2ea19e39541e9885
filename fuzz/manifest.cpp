// Arbitrary bytes as a manifest: strict decoding, classification, the JSON
// form of the observed server, and the credential scrub of the raw copy.
// Everything runs on a thread with a stack of 1 MiB, for the input and (for
// one input in sixteen) for the input wrapped some 9000 levels deep below an
// environment block: whatever the reader accepts must be processed without
// exhausting a small stack.
#include "check.h"
#include "core/json.h"
#include "submission/manifest.h"
#include "submission/scrub.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace pelkin;

void process(std::string_view bytes) {
  manifest m;
  std::string err;
  if (decodeManifest(bytes, m, err)) {
    Classified c = classify(m);
    if (!c.refusal) {
      // A classified server always has a name and one of the three transports.
      FUZZ_CHECK(!c.server.DeclaredName.empty());
      FUZZ_CHECK(c.server.Transport == "http" || c.server.Transport == "sse" || c.server.Transport == "stdio");
      std::string out;
      FUZZ_CHECK(encodeJSON(toJson(c.server), 2, out, err));
    }
  }

  if (auto raw = scrubbed(bytes)) {
    // Compared as text: nlohmann's copy and comparison recurse per level.
    std::string text;
    FUZZ_CHECK(encodeJSON(*raw, -1, text, err));
    // Scrubbing what is already scrubbed changes nothing.
    auto again = scrubbed(text);
    FUZZ_CHECK(again);
    std::string againText;
    FUZZ_CHECK(encodeJSON(*again, -1, againText, err));
    FUZZ_CHECK(againText == text);
    // As the record submit sends, it writes the same text.
    std::string ordered;
    FUZZ_CHECK(encodeJSON(toOrdered(std::move(*raw)), -1, ordered, err));
    FUZZ_CHECK(ordered == text);
  }
}

void* processBoth(void* arg) {
  const std::string_view bytes = *static_cast<const std::string_view*>(arg);
  process(bytes);
  // The wrapped run costs some forty plain ones; one input in sixteen, chosen
  // by its bytes so that a finding replays, is enough for a property of the
  // walks rather than of the input.
  uint32_t hash = 2166136261u;
  for (char ch : bytes) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  if (hash % 16 != 0) return nullptr;
  constexpr size_t kWrap = 9000;  // with the input's own levels it may pass the reader's cap: then it is refused
  std::string wrapped = "{\"env_vars\":";
  wrapped.append(kWrap, '[');
  wrapped.append(bytes);
  wrapped.append(kWrap, ']');
  wrapped += '}';
  process(wrapped);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 20);
  pthread_t thread;
  FUZZ_CHECK(pthread_create(&thread, &attr, processBoth, &bytes) == 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return 0;
}
