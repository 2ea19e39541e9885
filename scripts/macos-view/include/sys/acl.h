// Stand-in for <sys/acl.h> as macOS has it, for scripts/check-portability:
// the calls that read, write and print a file's extended ACL.
#pragma once
#include <sys/types.h>

typedef struct _acl* acl_t;
typedef enum { ACL_TYPE_EXTENDED = 0x00000100 } acl_type_t;

extern "C" {
acl_t acl_init(int count);
acl_t acl_get_fd_np(int fd, acl_type_t type);
int acl_set_fd_np(int fd, acl_t acl, acl_type_t type);
char* acl_to_text(acl_t acl, ssize_t* len);
int acl_free(void* obj);
}
