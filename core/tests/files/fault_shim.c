/* A fault shim for the file-layer tests, loaded with LD_PRELOAD into the vault helper program.
 *
 * It passes every call through to the C library, counting the calls of each kind made while it is
 * armed and recording each one with the file it touched, and fails the Nth call of one kind in
 * the way QUORVEL_FAULT says:
 *
 *   QUORVEL_FAULT=<fault>[,<fault>...]   (up to four), each <call>[@<file>]:<n>:<how>
 *     call  open | write | fsync | rename | unlink | mkdir | close | read | ftruncate
 *     file  only calls on a file of that name count (for rename, its source); without it, every
 *           call of that kind counts
 *     how   an errno name (ENOSPC, EIO, EROFS, EINTR, EDQUOT, EINVAL) or "short" (the call does
 *           half its work: a write or read of half the octets asked for, at least one); for an
 *           open, also "symlink": the call goes through, but only after a symbolic link to the
 *           path in QUORVEL_FAULT_LINK was placed at its name, as another program could between
 *           a check of the name and the open
 *
 * A close that fails still closes the descriptor, as Linux does. quorvel_fault_report prints the
 * counts on standard output as "counts open=3 write=2 ..." and then the calls in their order as
 * "trace open:vault.tavu.tmp write:vault.tavu.tmp ... rename:vault.tavu.tmp>vault.tavu", each file
 * by its last path component (a folder flushed by its own name).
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

enum { MAX_FAULTS = 4 };
struct fault {
  int kind;
  char file[256];
  long nth;
  long seen;
  int err; /* 0 means a short call, kLink a link placed before an open */
};

enum { kLink = -1 };

static int armed;
static long counts[K_N];
static struct fault faults[MAX_FAULTS];
static int fault_count;
static char trace[65536];
static size_t trace_len;

static int errno_named(const char* how, int* err) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"short", 0},     {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EROFS", EROFS},
               {"EINTR", EINTR}, {"EDQUOT", EDQUOT}, {"EINVAL", EINVAL}, {"symlink", kLink}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
    if (strcmp(how, known[i].name) == 0) {
      *err = known[i].value;
      return 1;
    }
  }
  return 0;
}

static void configure(void) {
  static int done;
  if (done) return;
  done = 1;
  const char* spec = getenv("QUORVEL_FAULT");
  while (spec != NULL && *spec != '\0' && fault_count < MAX_FAULTS) {
    struct fault f = {-1, "", 0, 0, 0};
    char call[32], how[32];
    if (sscanf(spec, "%31[a-z]@%255[^:]:%ld:%31[A-Za-z]", call, f.file, &f.nth, how) != 4) {
      f.file[0] = '\0';
      if (sscanf(spec, "%31[a-z]:%ld:%31[A-Za-z]", call, &f.nth, how) != 3) return;
    }
    for (int k = 0; k < K_N; ++k) {
      if (strcmp(call, kNames[k]) == 0) f.kind = k;
    }
    if (f.kind >= 0 && errno_named(how, &f.err) && (f.err != kLink || f.kind == K_OPEN)) {
      faults[fault_count++] = f;
    }
    spec = strchr(spec, ',');
    if (spec != NULL) ++spec;
  }
}

static const char* last_part(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL && slash[1] != '\0' ? slash + 1 : path;
}

/* The last path component of what descriptor `fd` names, into `out`. */
static const char* fd_name(int fd, char* out, size_t size) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) n = 0;
  target[n] = '\0';
  snprintf(out, size, "%.*s", (int)size - 1, last_part(target));
  return out;
}

/* Records one call and returns 1 when it is the one to fail (in which case *short_call says
 * how), 2 when a link is to be placed before it. `file` names what the call touches; `to` is a
 * rename's target, else NULL. */
static int hit(int kind, const char* file, const char* to, int* short_call) {
  if (!armed) return 0;
  configure();
  ++counts[kind];
  if (trace_len < sizeof trace - 600) {
    trace_len += (size_t)snprintf(trace + trace_len, sizeof trace - trace_len, " %s:%s%s%s",
                                  kNames[kind], file, to ? ">" : "", to ? to : "");
  }
  for (int i = 0; i < fault_count; ++i) {
    struct fault* f = &faults[i];
    if (kind != f->kind || (f->file[0] != '\0' && strcmp(f->file, file) != 0)) continue;
    if (++f->seen != f->nth) continue;
    if (f->err == kLink) return 2;
    *short_call = f->err == 0;
    if (!*short_call) errno = f->err;
    return 1;
  }
  return 0;
}

static int hit_fd(int kind, int fd, int* short_call) {
  if (!armed) return 0;
  char name[256];
  return hit(kind, fd_name(fd, name, sizeof name), NULL, short_call);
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
  unused = write(1, "trace", 5);
  unused = write(1, trace, trace_len);
  unused = write(1, "\n", 1);
  (void)unused;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

/* Records an open of `path` (relative to `dir`); 1 when it is to fail, with errno set. */
static int before_open(int dir, const char* path) {
  int s = 0;
  const int action = hit(K_OPEN, last_part(path), NULL, &s);
  if (action == 2) {
    const char* target = getenv("QUORVEL_FAULT_LINK");
    if (target != NULL) symlinkat(target, dir, path);
    return 0;
  }
  return action && !s;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (before_open(AT_FDCWD, path)) return -1;
  return real_open(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (before_open(AT_FDCWD, path)) return -1;
  return real_open64(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (before_open(dir, path)) return -1;
  return real_openat(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (before_open(dir, path)) return -1;
  return real_openat64(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write);
  int s;
  if (hit_fd(K_WRITE, fd, &s)) {
    if (!s) return -1;
    if (count > 1) count /= 2;
  }
  return real_write(fd, buf, count);
}

ssize_t read(int fd, void* buf, size_t count) {
  REAL(read);
  int s;
  if (hit_fd(K_READ, fd, &s)) {
    if (!s) return -1;
    if (count > 1) count /= 2;
  }
  return real_read(fd, buf, count);
}

int fsync(int fd) {
  REAL(fsync);
  int s;
  if (hit_fd(K_FSYNC, fd, &s) && !s) return -1;
  return real_fsync(fd);
}
int fdatasync(int fd) {
  REAL(fdatasync);
  int s;
  if (hit_fd(K_FSYNC, fd, &s) && !s) return -1;
  return real_fdatasync(fd);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  int s;
  if (hit(K_RENAME, last_part(from), last_part(to), &s) && !s) return -1;
  return real_rename(from, to);
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  REAL(renameat);
  int s;
  if (hit(K_RENAME, last_part(from), last_part(to), &s) && !s) return -1;
  return real_renameat(fd1, from, fd2, to);
}

int unlink(const char* path) {
  REAL(unlink);
  int s;
  if (hit(K_UNLINK, last_part(path), NULL, &s) && !s) return -1;
  return real_unlink(path);
}
int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  int s;
  if (hit(K_UNLINK, last_part(path), NULL, &s) && !s) return -1;
  return real_unlinkat(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  int s;
  if (hit(K_MKDIR, last_part(path), NULL, &s) && !s) return -1;
  return real_mkdir(path, mode);
}

int close(int fd) {
  REAL(close);
  int s;
  if (hit_fd(K_CLOSE, fd, &s) && !s) {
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
  if (hit_fd(K_FTRUNCATE, fd, &s) && !s) return -1;
  return real_ftruncate(fd, length);
}
