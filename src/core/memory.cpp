#include "core/memory.h"

namespace pelkin {

namespace {
// One thread allocates through us; libcurl's resolver thread, where there is
// one, allocates with malloc. Kept signed: a block that another library's
// allocation functions made and ours freed makes it fall a little short.
long long counted = 0;
}  // namespace

const char* MemoryCeilingReached::what() const noexcept {
  return "the answer needs more memory than one run may use (4 GiB)";
}

namespace memory {

bool fits(size_t bytes) noexcept {
  return bytes <= kMemoryCeiling && counted + static_cast<long long>(bytes) <= static_cast<long long>(kMemoryCeiling);
}

bool take(size_t bytes) noexcept {
  if (!fits(bytes)) return false;
  counted += static_cast<long long>(bytes);
  return true;
}

void give(size_t bytes) noexcept { counted -= static_cast<long long>(bytes); }

}  // namespace memory

MemoryCharge::MemoryCharge(size_t bytes) : bytes_(bytes) {
  if (!memory::take(bytes)) throw MemoryCeilingReached();
}

MemoryCharge::~MemoryCharge() { memory::give(bytes_); }

}  // namespace pelkin
