// Stand-in for <sys/stat.h> as macOS has it, for scripts/check-portability:
// glibc's, and what macOS has beyond it. A file's flags (chflags): the
// st_flags member of struct stat, the UF_ and SF_ flags, fchflags. A file
// security descriptor, which takes an ACL away (`chmod -N`): filesec_t and
// fchmodx_np, and the filesec_ calls and properties that macOS declares in
// <sys/fcntl.h>, which every file that uses them includes beside this one.
#pragma once
#include_next <sys/stat.h>

#include <stdint.h>

// glibc's struct stat has no member for the flags: a spare one stands in.
#define st_flags __glibc_reserved[0]

#define UF_SETTABLE 0x0000ffff
#define UF_NODUMP 0x00000001
#define UF_IMMUTABLE 0x00000002
#define UF_APPEND 0x00000004
#define UF_OPAQUE 0x00000008
#define UF_COMPRESSED 0x00000020
#define UF_TRACKED 0x00000040
#define UF_DATAVAULT 0x00000080
#define UF_HIDDEN 0x00008000
#define SF_SETTABLE 0x3fff0000
#define SF_ARCHIVED 0x00010000
#define SF_IMMUTABLE 0x00020000
#define SF_APPEND 0x00040000
#define SF_RESTRICTED 0x00080000
#define SF_NOUNLINK 0x00100000

typedef struct _filesec* filesec_t;
typedef enum {
  FILESEC_OWNER = 1,
  FILESEC_GROUP = 2,
  FILESEC_UUID = 3,
  FILESEC_MODE = 4,
  FILESEC_ACL = 5,
  FILESEC_GRPUUID = 6,
} filesec_property_t;
#define _FILESEC_UNSET_PROPERTY ((void*)0)
#define _FILESEC_REMOVE_ACL ((void*)1)

#ifdef __cplusplus
extern "C" {
#endif
int fchflags(int fd, uint32_t flags);
int fchmodx_np(int fd, filesec_t fsec);
filesec_t filesec_init(void);
void filesec_free(filesec_t fsec);
int filesec_set_property(filesec_t fsec, filesec_property_t property, const void* value);
#ifdef __cplusplus
}
#endif
