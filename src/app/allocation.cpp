// The program's allocation functions: malloc and free underneath, each block
// counted against the run's memory ceiling (core/memory.h) by the size the
// system gave it, so that a run stays bounded whatever it is sent.
#include "core/memory.h"
#include "core/platform.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

namespace memory = pelkin::memory;

// nullptr when the ceiling or the system refuses; memory::refusedByCeiling
// says which.
void* allocate(size_t size, size_t alignment) noexcept {
  // A zero-byte request is counted as one byte, so it passes the same checks and yields a distinct
  // block, not a null that would read as a refusal.
  if (size == 0) size = 1;
  // Refused before anything is taken.
  if (!memory::fits(size)) {
    memory::refusedByCeiling = true;
    return nullptr;
  }
  void* p = nullptr;
  // malloc already meets the plain alignment; anything stricter goes through posix_memalign.
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    // posix_memalign leaves p unspecified on failure, so it is reset to null.
    p = nullptr;
  }
  if (p == nullptr) {
    // The system refused, not the ceiling.
    memory::refusedByCeiling = false;
    return nullptr;
  }
  // The block is charged by its real usable size, which may exceed the request; release gives back
  // that same figure, so take and give balance.
  if (!memory::take(pelkin::platform::allocationSize(p))) {
    std::free(p);
    memory::refusedByCeiling = true;
    return nullptr;
  }
  return p;
}

void* allocateOrThrow(size_t size, size_t alignment) {
  if (void* p = allocate(size, alignment)) return p;
  // Only reached on refusal; the nothrow forms below return null instead.
  memory::throwRefusal();
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  // The size is read while the block is still live, before free.
  memory::give(pelkin::platform::allocationSize(p));
  std::free(p);
}

constexpr size_t kPlain = alignof(std::max_align_t);

}  // namespace

// The throwing forms use allocateOrThrow; the nothrow forms below return null.
void* operator new(size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<size_t>(a)); }

void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(a));
}

// Every delete form ignores its size and alignment arguments, because release measures the block
// itself.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
