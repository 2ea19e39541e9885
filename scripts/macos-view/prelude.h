// Read first in the macOS view (scripts/check-portability). That view hides
// glibc's GNU extensions, but this machine's C++ library was built on top of
// them and calls a few from its own headers; those are declared here, for
// it alone (the check forbids our own code to use them).
#pragma once
#include <pthread.h>
#include <time.h>

extern "C" {
int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockrdlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockwrlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
}
