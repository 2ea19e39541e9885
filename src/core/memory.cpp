/*
 * Turns a refusal of memory into the right exception and text: the ceiling's own
 * MemoryCeilingReached, otherwise plain std::bad_alloc. MemoryCharge takes its bytes on
 * construction and gives them back on destruction.
 */
#include "core/memory.h"

namespace pelkin {

const char* MemoryCeilingReached::what() const noexcept {
  return "the answer needs more memory than one run may use (4 GiB)";
}

void memory::throwRefusal() {
  if (refusedByCeiling) throw MemoryCeilingReached();
  throw std::bad_alloc();
}

const char* memoryFailureText(const std::bad_alloc& e) noexcept {
  if (dynamic_cast<const MemoryCeilingReached*>(&e) != nullptr) return e.what();
  return "out of memory";
}

MemoryCharge::MemoryCharge(size_t bytes) : bytes_(bytes) {
  // A refused take counts nothing, and the throw skips the destructor, so nothing is given back.
  if (!memory::take(bytes)) throw MemoryCeilingReached();
}

MemoryCharge::~MemoryCharge() { memory::give(bytes_); }

}  // namespace pelkin
