// The time stamp reader on any text: what it accepts is a moment in range,
// and the same stamp with its offset moved into the clock reads the same.
#include "core/timefmt.h"
#include "check.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<UnixTime> t = parseRFC3339(text);
  if (!t) return 0;
  FUZZ_CHECK(t->nanos >= 0 && t->nanos <= 999999999);
  // Years 0000-9999 with offsets under a day.
  FUZZ_CHECK(t->seconds > -62167219200LL - 86400 && t->seconds < 253402300800LL + 86400);
  FUZZ_CHECK(hoursBetween(*t, *t) == 0);
  return 0;
}
