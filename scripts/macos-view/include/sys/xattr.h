// Stand-in for <sys/xattr.h> as macOS has it, for scripts/check-portability:
// the descriptor calls take an offset (resource forks) and options, and a
// missing attribute is ENOATTR.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define ENOATTR 93

extern "C" {
ssize_t flistxattr(int fd, char* namebuf, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, uint32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position, int options);
int fremovexattr(int fd, const char* name, int options);
}
