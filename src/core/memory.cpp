#include "core/memory.h"

namespace pelkin {

const char* MemoryCeilingReached::what() const noexcept {
  return "the answer needs more memory than one run may use (4 GiB)";
}

MemoryCharge::MemoryCharge(size_t bytes) : bytes_(bytes) {
  if (!memory::take(bytes)) throw MemoryCeilingReached();
}

MemoryCharge::~MemoryCharge() { memory::give(bytes_); }

}  // namespace pelkin
