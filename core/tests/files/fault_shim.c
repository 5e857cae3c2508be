/* A fault shim for the file-layer tests, loaded with LD_PRELOAD into the vault helper program.
 *
 * It passes every call through to the C library, counting the calls of each kind made while it is
 * armed, and fails the Nth call of one kind in the way QUORVEL_FAULT says:
 *
 *   QUORVEL_FAULT=<call>:<n>:<how>
 *     call  open | write | fsync | rename | unlink | mkdir | close | read | ftruncate
 *     how   an errno name (ENOSPC, EIO, EROFS, EINTR, EDQUOT) or "short" (the call does half its
 *           work: a write or read of half the octets asked for, at least one)
 *
 * A close that fails still closes the descriptor, as Linux does. Counts are printed on standard
 * output as "counts open=3 write=2 ..." by quorvel_fault_report.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { K_OPEN, K_WRITE, K_FSYNC, K_RENAME, K_UNLINK, K_MKDIR, K_CLOSE, K_READ, K_FTRUNCATE, K_N };
static const char* const kNames[K_N] = {"open",  "write", "fsync", "rename",   "unlink",
                                        "mkdir", "close", "read",  "ftruncate"};

static int armed;
static long counts[K_N];
static int fault_kind = -1;
static long fault_nth;
static int fault_errno; /* 0 means a short call */

static void configure(void) {
  static int done;
  if (done) return;
  done = 1;
  const char* spec = getenv("QUORVEL_FAULT");
  if (spec == NULL) return;
  char call[32], how[32];
  long nth;
  if (sscanf(spec, "%31[a-z]:%ld:%31s", call, &nth, how) != 3) return;
  for (int k = 0; k < K_N; ++k) {
    if (strcmp(call, kNames[k]) == 0) fault_kind = k;
  }
  fault_nth = nth;
  if (strcmp(how, "short") == 0)
    fault_errno = 0;
  else if (strcmp(how, "ENOSPC") == 0)
    fault_errno = ENOSPC;
  else if (strcmp(how, "EIO") == 0)
    fault_errno = EIO;
  else if (strcmp(how, "EROFS") == 0)
    fault_errno = EROFS;
  else if (strcmp(how, "EINTR") == 0)
    fault_errno = EINTR;
  else if (strcmp(how, "EDQUOT") == 0)
    fault_errno = EDQUOT;
  else
    fault_kind = -1;
}

/* Returns 1 when this call is the one to fail (in which case *short_call says how). */
static int hit(int kind, int* short_call) {
  if (!armed) return 0;
  configure();
  long n = ++counts[kind];
  if (kind != fault_kind || n != fault_nth) return 0;
  *short_call = fault_errno == 0;
  if (!*short_call) errno = fault_errno;
  return 1;
}

/* The C library's own function of that name, looked up once. memcpy, because ISO C has no cast
 * from the object pointer dlsym returns to a function pointer. */
#define REAL(name)                              \
  static __typeof__(name)* real_##name;         \
  if (!real_##name) {                           \
    void* found = dlsym(RTLD_NEXT, #name);      \
    memcpy(&real_##name, &found, sizeof found); \
  }

void quorvel_fault_arm(void) { armed = 1; }
void quorvel_fault_disarm(void) { armed = 0; }
void quorvel_fault_report(void) {
  char line[512];
  int len = snprintf(line, sizeof line, "counts");
  for (int k = 0; k < K_N; ++k) {
    len += snprintf(line + len, sizeof line - (size_t)len, " %s=%ld", kNames[k], counts[k]);
  }
  len += snprintf(line + len, sizeof line - (size_t)len, "\n");
  ssize_t unused = write(1, line, (size_t)len);
  (void)unused;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  int s;
  if (hit(K_OPEN, &s) && !s) return -1;
  return real_open(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  int s;
  if (hit(K_OPEN, &s) && !s) return -1;
  return real_open64(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  int s;
  if (hit(K_OPEN, &s) && !s) return -1;
  return real_openat(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  int s;
  if (hit(K_OPEN, &s) && !s) return -1;
  return real_openat64(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write);
  int s;
  if (hit(K_WRITE, &s)) {
    if (!s) return -1;
    if (count > 1) count /= 2;
  }
  return real_write(fd, buf, count);
}

ssize_t read(int fd, void* buf, size_t count) {
  REAL(read);
  int s;
  if (hit(K_READ, &s)) {
    if (!s) return -1;
    if (count > 1) count /= 2;
  }
  return real_read(fd, buf, count);
}

int fsync(int fd) {
  REAL(fsync);
  int s;
  if (hit(K_FSYNC, &s) && !s) return -1;
  return real_fsync(fd);
}
int fdatasync(int fd) {
  REAL(fdatasync);
  int s;
  if (hit(K_FSYNC, &s) && !s) return -1;
  return real_fdatasync(fd);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  int s;
  if (hit(K_RENAME, &s) && !s) return -1;
  return real_rename(from, to);
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  REAL(renameat);
  int s;
  if (hit(K_RENAME, &s) && !s) return -1;
  return real_renameat(fd1, from, fd2, to);
}

int unlink(const char* path) {
  REAL(unlink);
  int s;
  if (hit(K_UNLINK, &s) && !s) return -1;
  return real_unlink(path);
}
int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  int s;
  if (hit(K_UNLINK, &s) && !s) return -1;
  return real_unlinkat(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  int s;
  if (hit(K_MKDIR, &s) && !s) return -1;
  return real_mkdir(path, mode);
}

int close(int fd) {
  REAL(close);
  int s;
  if (hit(K_CLOSE, &s) && !s) {
    int saved = errno;
    real_close(fd);
    errno = saved;
    return -1;
  }
  return real_close(fd);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  int s;
  if (hit(K_FTRUNCATE, &s) && !s) return -1;
  return real_ftruncate(fd, length);
}
