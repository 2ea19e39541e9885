// Loaded into pelkin by the tests (LD_PRELOAD, Linux only) to act as another
// process would at one moment of a write, with no switch in the program:
//
//   PELKIN_TEST_ROTATE=PATH   just after PATH is opened for writing (not
//                             created), PATH is moved to PATH.1 and another
//                             writer makes a new PATH, as a log rotation does.
//   PELKIN_TEST_SWITCH=L=T    just after a hidden file (".name") is created,
//                             the link L is made to point to T.
//   PELKIN_TEST_FIFO_TO_FILE=PATH
//                             just after an open of PATH finds a FIFO without
//                             a reader, a regular file holding "old" takes
//                             the FIFO's place.
//   PELKIN_TEST_SIGNAL=N      just after a hidden file is created, the run
//                             sends itself signal N.
//
// Each happens once per run.
#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int rotated, switched, swapped, signalled;

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);

OpenFunction realOpen() {
  static OpenFunction real;
  if (real == nullptr) real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  return real;
}

void after(const char* path, int flags, int fd, int err) {
  const char* fifo = getenv("PELKIN_TEST_FIFO_TO_FILE");
  if (!swapped && fd < 0 && err == ENXIO && fifo != nullptr && strcmp(path, fifo) == 0) {
    swapped = 1;
    char fresh[4200];
    snprintf(fresh, sizeof fresh, "%s.swap", path);
    const int file = realOpen()(fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0 || write(file, "old", 3) != 3 || close(file) != 0 || rename(fresh, path) != 0) perror("interposer");
  }
  if (fd < 0) return;
  const char* rotate = getenv("PELKIN_TEST_ROTATE");
  if (!rotated && rotate != nullptr && strcmp(path, rotate) == 0 && (flags & O_CREAT) && !(flags & O_EXCL) &&
      (flags & O_ACCMODE) != O_RDONLY) {
    rotated = 1;
    char moved[4200];
    snprintf(moved, sizeof moved, "%s.1", path);
    rename(path, moved);
    const int other = realOpen()(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (other >= 0) {
      static const char kText[] = "another writer's\n";
      if (write(other, kText, sizeof kText - 1) < 0) perror("interposer");
      close(other);
    }
  }
  const char* sw = getenv("PELKIN_TEST_SWITCH");
  const char* base = strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  if (!switched && sw != nullptr && (flags & O_EXCL) && base[0] == '.' && strchr(sw, '=') != nullptr) {
    switched = 1;
    const char* eq = strchr(sw, '=');
    char link[4200], fresh[4300];
    snprintf(link, sizeof link, "%.*s", static_cast<int>(eq - sw), sw);
    snprintf(fresh, sizeof fresh, "%s.switch", link);
    if (symlink(eq + 1, fresh) != 0 || rename(fresh, link) != 0) perror("interposer");
  }
  const char* sig = getenv("PELKIN_TEST_SIGNAL");
  if (!signalled && sig != nullptr && (flags & O_EXCL) && base[0] == '.') {
    signalled = 1;
    kill(getpid(), atoi(sig));
  }
}

// Calls the real open, then acts on what it opened.
template <typename Open>
int opened(const char* path, int flags, Open&& open) {
  const int fd = open();
  const int saved = errno;
  after(path, flags, fd, saved);
  errno = saved;
  return fd;
}

}  // namespace

// The mode argument is there only when a file may be created.
#define PELKIN_MODE_ARGUMENT(flags, mode)  \
  int mode = 0;                            \
  if ((flags) & (O_CREAT | O_TMPFILE)) {   \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = va_arg(ap, int);                \
    va_end(ap);                            \
  }

extern "C" int open(const char* path, int flags, ...) {
  PELKIN_MODE_ARGUMENT(flags, mode)
  return opened(path, flags, [&] { return realOpen()(path, flags, mode); });
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static OpenAtFunction real;
  if (real == nullptr) real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
  PELKIN_MODE_ARGUMENT(flags, mode)
  return opened(path, flags, [&] { return real(dir, path, flags, mode); });
}
#endif
