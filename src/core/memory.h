// The memory one run may hold. pelkin's own allocations are counted as they
// are made (the program's allocation functions, src/app/allocation.cpp, call
// take and give), and one that would carry the count past kMemoryCeiling
// fails before anything is taken, with MemoryCeilingReached, a
// std::bad_alloc: main() reports it and the run ends with status 1. So,
// whatever the platform sends, a run stays under 4 GiB: the ceiling leaves
// room for what is not counted (the libraries' own buffers, the stacks, the
// program itself), and memory that a library takes for us in bulk where
// these functions cannot see it is charged by hand (MemoryCharge).
#pragma once

#include <cstddef>
#include <new>

namespace pelkin {

inline constexpr size_t kMemoryCeiling = size_t{7} << 29;  // 3.5 GiB

class MemoryCeilingReached : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

namespace memory {
// What is counted as held. One thread allocates through us; libcurl's
// resolver thread, where there is one, allocates with malloc. Kept signed:
// a block that another library's allocation functions made and ours freed
// makes it fall a little short. (Inline: it is asked on every allocation.)
inline long long counted = 0;

// Whether `bytes` more would stay within the ceiling.
inline bool fits(size_t bytes) noexcept {
  return bytes <= kMemoryCeiling && counted + static_cast<long long>(bytes) <= static_cast<long long>(kMemoryCeiling);
}
// Counts `bytes` as held; false, counting nothing, when that would pass the
// ceiling.
inline bool take(size_t bytes) noexcept {
  if (!fits(bytes)) return false;
  counted += static_cast<long long>(bytes);
  return true;
}
// Counts `bytes` as given back.
inline void give(size_t bytes) noexcept { counted -= static_cast<long long>(bytes); }

// Whether the latest allocation refused was refused by the ceiling rather
// than by the system: the allocation functions set it at each refusal, so
// that code which hears only "no memory" from a library (an error code from
// its no-throw path) can tell which. Such code clears it before calling the
// library: memory the library takes where our functions cannot see it may be
// refused without a word here.
inline bool refusedByCeiling = false;

// Throws what the latest refusal calls for: MemoryCeilingReached when the
// ceiling refused, std::bad_alloc otherwise.
[[noreturn]] void throwRefusal();
}  // namespace memory

// What a run that could not have its memory says after "Error: " (and
// status in its offline line): the ceiling's own line, or "out of memory"
// when the system refused.
const char* memoryFailureText(const std::bad_alloc& e) noexcept;

// Counts `bytes` as held while it lives: memory the program uses that its
// allocation functions never see. Throws MemoryCeilingReached when that
// would pass the ceiling.
class MemoryCharge {
 public:
  explicit MemoryCharge(size_t bytes);
  ~MemoryCharge();
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

 private:
  size_t bytes_;
};

}  // namespace pelkin
