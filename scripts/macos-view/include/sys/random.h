// Stand-in for <sys/random.h> as macOS has it, for scripts/check-portability:
// getentropy() only; glibc's getrandom() is Linux-only.
#pragma once
#include <stddef.h>

extern "C" int getentropy(void* buffer, size_t size);
