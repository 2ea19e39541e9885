// Stand-in for macOS's <malloc/malloc.h>: the one function our __APPLE__
// branch uses.
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
size_t malloc_size(const void* ptr);
#ifdef __cplusplus
}
#endif
