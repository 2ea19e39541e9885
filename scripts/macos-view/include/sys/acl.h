// Stand-in for <sys/acl.h> as macOS has it, for scripts/check-portability:
// the calls that read, write, walk and print a file's extended ACL. (On
// macOS acl_get_entry returns 0 for an entry and -1 past the last.)
#pragma once
#include <sys/types.h>

typedef struct _acl* acl_t;
typedef struct _acl_entry* acl_entry_t;
typedef enum { ACL_TYPE_EXTENDED = 0x00000100 } acl_type_t;
typedef enum { ACL_FIRST_ENTRY = 0, ACL_NEXT_ENTRY = -1, ACL_LAST_ENTRY = -2 } acl_entry_id_t;

extern "C" {
acl_t acl_init(int count);
acl_t acl_get_fd_np(int fd, acl_type_t type);
int acl_set_fd_np(int fd, acl_t acl, acl_type_t type);
int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry_p);
char* acl_to_text(acl_t acl, ssize_t* len);
int acl_free(void* obj);
}
