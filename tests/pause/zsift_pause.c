/* A library that end-to-end tests preload into zsift (LD_PRELOAD) to see
 * and stop it between two of its calls on files, so that another program
 * can act at exactly that moment, without any timing.
 *
 * It stands in front of the libc calls zsift makes on files (opens, reads,
 * writes, stats, locks, renames, removals, syncs, time stamps, modes,
 * owners, reservations, directory reads, extended attributes, signals sent)
 * and passes each on to libc (dlsym(RTLD_NEXT)). Two modes, both set from
 * the environment, either or both:
 *
 *   ZSIFT_PAUSE_TRACE=FILE   every call, with its name, its path (for a call
 *                            on a descriptor, the path it was opened by),
 *                            its arguments and its answer, is appended to
 *                            FILE as one line of tab-separated fields:
 *                            seq pid func fd path path2 a b ret errno.
 *   ZSIFT_PAUSE_AT=POINTS    one point a line, "before|after:FUNCS:N:TEXT":
 *                            before or after the Nth call of one of FUNCS
 *                            (names separated by commas, or "*" for any)
 *                            whose path or second path holds TEXT (empty:
 *                            any). There the library writes one line,
 *                            "pause INDEX WHEN FUNC SEQ PID", to the FIFO
 *                            ZSIFT_PAUSE_NOTIFY and waits for one byte on
 *                            the FIFO ZSIFT_PAUSE_RESUME (end of file there
 *                            lets it go on as well).
 *   ZSIFT_PAUSE_FAIL=FAULTS  one fault a line, "FAULT:FUNCS:N:TEXT": the Nth
 *                            call of one of FUNCS whose path or second path
 *                            holds TEXT (chosen as a point is) meets FAULT,
 *                            once:
 *                              an errno name (EIO, ENOSPC, EDQUOT, ESTALE,
 *                              EROFS, ...): the call fails with it and does
 *                              nothing (a close still closes, as close(2)
 *                              gives its descriptor up whatever it answers);
 *                              "empty": a read answers 0 bytes, reading
 *                              nothing;
 *                              "short": a read or a write asks the host for
 *                              half the bytes it was given (at least 1);
 *                              "done-ERRNO": the call does its work and then
 *                              answers ERRNO, as a lost reply of a network
 *                              file system gives.
 *                            The trace shows the answer the program got.
 *
 * zsift's signal handlers make some of these calls (unlinkat, rename), so
 * the path through this file is async-signal-safe: no malloc and no stdio,
 * only write(2) and read(2) on descriptors opened at start-up, static
 * buffers and atomic counters. The library's own descriptors are moved to
 * high numbers, so that zsift's descriptors are numbered as without it.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The fortified forms of open, declared only when the headers fortify. */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dir_fd, const char* path, int flags);
int __openat64_2(int dir_fd, const char* path, int flags);

enum { kPathSize = 512, kFdSlots = 1024, kMaxPoints = 8, kFuncsSize = 256, kOwnFdFloor = 700 };

/* What a planned fault does to its call. */
enum FaultKind { kNoFault, kRefuse, kEmpty, kShort, kDone };

/* ---- Small async-signal-safe helpers. */

static size_t Length(const char* text) { return text == NULL ? 0 : strlen(text); }

/* Copies `text` into `out` (kPathSize bytes), cut if need be. */
static void CopyPath(char* out, const char* text) {
  size_t n = Length(text);
  if (n >= kPathSize) n = kPathSize - 1;
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
}

struct Line {
  char bytes[3 * kPathSize];
  size_t used;
};

static void Put(struct Line* line, const char* text) {
  for (const char* p = text; p != NULL && *p != '\0'; ++p) {
    if (line->used + 1 >= sizeof line->bytes) return;
    /* A tab or line end inside a path would split the fields. */
    line->bytes[line->used++] = (*p == '\t' || *p == '\n') ? '?' : *p;
  }
}

static void PutChar(struct Line* line, char c) {
  if (line->used + 1 < sizeof line->bytes) line->bytes[line->used++] = c;
}

static void PutNumber(struct Line* line, long long value) {
  char digits[24];
  size_t n = 0;
  unsigned long long magnitude =
      value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
  do {
    digits[n++] = (char)('0' + (int)(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) PutChar(line, '-');
  while (n > 0) PutChar(line, digits[--n]);
}

/* ---- The real functions, found once. */

/* clang-format off */
#define REAL_FUNCTIONS(X) \
  X(open) X(open64) X(__open_2) X(__open64_2) X(openat) X(openat64) X(__openat_2)                  \
  X(__openat64_2) X(creat) X(creat64) X(close) X(read) X(write) X(pread64) X(pwrite64)             \
  X(lseek) X(lseek64) X(stat) X(stat64) X(lstat) X(lstat64) X(fstat) X(fstat64)                    \
  X(fstatat) X(fstatat64) X(statx) X(access) X(faccessat) X(fcntl) X(fcntl64) X(flock)             \
  X(dup) X(dup2) X(dup3) X(rename) X(renameat) X(renameat2) X(link) X(linkat) X(unlink)            \
  X(unlinkat) X(mkdir) X(mkdirat) X(rmdir) X(fsync) X(fdatasync) X(futimens) X(utimensat)          \
  X(fchmod) X(fchmodat) X(chmod) X(fchown) X(fchownat) X(chown) X(fallocate)                       \
  X(fallocate64) X(ftruncate) X(ftruncate64) X(getdents64) X(fsetxattr) X(fgetxattr)               \
  X(fremovexattr) X(setxattr) X(getxattr) X(removexattr) X(copy_file_range) X(kill)                \
  X(raise) X(_exit)
/* clang-format on */

#define DECLARE_REAL(name) static void* real_##name;
REAL_FUNCTIONS(DECLARE_REAL)
#undef DECLARE_REAL

static void* Resolve(void** slot, const char* name) {
  void* found = *slot;
  if (found == NULL) {
    found = dlsym(RTLD_NEXT, name);
    *slot = found;
  }
  return found;
}

/* The real function `name` as a pointer of type `type`. */
#define REAL(type, name) CastTo_##type(Resolve(&real_##name, #name))

/* Object pointers from dlsym become function pointers through memcpy, the
 * one way ISO C allows. */
#define FUNCTION_TYPE(type, ...)                  \
  typedef __VA_ARGS__;                            \
  static type CastTo_##type(void* pointer) {      \
    type function;                                \
    memcpy(&function, &pointer, sizeof function); \
    return function;                              \
  }

FUNCTION_TYPE(OpenFn, int (*OpenFn)(const char*, int, ...))
FUNCTION_TYPE(Open2Fn, int (*Open2Fn)(const char*, int))
FUNCTION_TYPE(OpenAtFn, int (*OpenAtFn)(int, const char*, int, ...))
FUNCTION_TYPE(OpenAt2Fn, int (*OpenAt2Fn)(int, const char*, int))
FUNCTION_TYPE(CreatFn, int (*CreatFn)(const char*, mode_t))
FUNCTION_TYPE(FdFn, int (*FdFn)(int))
FUNCTION_TYPE(ReadFn, ssize_t (*ReadFn)(int, void*, size_t))
FUNCTION_TYPE(WriteFn, ssize_t (*WriteFn)(int, const void*, size_t))
FUNCTION_TYPE(PreadFn, ssize_t (*PreadFn)(int, void*, size_t, off_t))
FUNCTION_TYPE(PwriteFn, ssize_t (*PwriteFn)(int, const void*, size_t, off_t))
FUNCTION_TYPE(SeekFn, off_t (*SeekFn)(int, off_t, int))
FUNCTION_TYPE(StatFn, int (*StatFn)(const char*, struct stat*))
FUNCTION_TYPE(Stat64Fn, int (*Stat64Fn)(const char*, struct stat64*))
FUNCTION_TYPE(FstatFn, int (*FstatFn)(int, struct stat*))
FUNCTION_TYPE(Fstat64Fn, int (*Fstat64Fn)(int, struct stat64*))
FUNCTION_TYPE(FstatatFn, int (*FstatatFn)(int, const char*, struct stat*, int))
FUNCTION_TYPE(Fstatat64Fn, int (*Fstatat64Fn)(int, const char*, struct stat64*, int))
FUNCTION_TYPE(StatxFn, int (*StatxFn)(int, const char*, int, unsigned int, struct statx*))
FUNCTION_TYPE(AccessFn, int (*AccessFn)(const char*, int))
FUNCTION_TYPE(FaccessatFn, int (*FaccessatFn)(int, const char*, int, int))
FUNCTION_TYPE(FcntlFn, int (*FcntlFn)(int, int, ...))
FUNCTION_TYPE(FdIntFn, int (*FdIntFn)(int, int))
FUNCTION_TYPE(Dup3Fn, int (*Dup3Fn)(int, int, int))
FUNCTION_TYPE(PathPathFn, int (*PathPathFn)(const char*, const char*))
FUNCTION_TYPE(RenameatFn, int (*RenameatFn)(int, const char*, int, const char*))
FUNCTION_TYPE(Renameat2Fn, int (*Renameat2Fn)(int, const char*, int, const char*, unsigned int))
FUNCTION_TYPE(LinkatFn, int (*LinkatFn)(int, const char*, int, const char*, int))
FUNCTION_TYPE(PathFn, int (*PathFn)(const char*))
FUNCTION_TYPE(UnlinkatFn, int (*UnlinkatFn)(int, const char*, int))
FUNCTION_TYPE(MkdirFn, int (*MkdirFn)(const char*, mode_t))
FUNCTION_TYPE(MkdiratFn, int (*MkdiratFn)(int, const char*, mode_t))
FUNCTION_TYPE(FutimensFn, int (*FutimensFn)(int, const struct timespec*))
FUNCTION_TYPE(UtimensatFn, int (*UtimensatFn)(int, const char*, const struct timespec*, int))
FUNCTION_TYPE(FchmodFn, int (*FchmodFn)(int, mode_t))
FUNCTION_TYPE(FchmodatFn, int (*FchmodatFn)(int, const char*, mode_t, int))
FUNCTION_TYPE(ChmodFn, int (*ChmodFn)(const char*, mode_t))
FUNCTION_TYPE(FchownFn, int (*FchownFn)(int, uid_t, gid_t))
FUNCTION_TYPE(FchownatFn, int (*FchownatFn)(int, const char*, uid_t, gid_t, int))
FUNCTION_TYPE(ChownFn, int (*ChownFn)(const char*, uid_t, gid_t))
FUNCTION_TYPE(FallocateFn, int (*FallocateFn)(int, int, off_t, off_t))
FUNCTION_TYPE(FtruncateFn, int (*FtruncateFn)(int, off_t))
FUNCTION_TYPE(GetdentsFn, ssize_t (*GetdentsFn)(int, void*, size_t))
FUNCTION_TYPE(FsetxattrFn, int (*FsetxattrFn)(int, const char*, const void*, size_t, int))
FUNCTION_TYPE(FgetxattrFn, ssize_t (*FgetxattrFn)(int, const char*, void*, size_t))
FUNCTION_TYPE(FremovexattrFn, int (*FremovexattrFn)(int, const char*))
FUNCTION_TYPE(SetxattrFn, int (*SetxattrFn)(const char*, const char*, const void*, size_t, int))
FUNCTION_TYPE(GetxattrFn, ssize_t (*GetxattrFn)(const char*, const char*, void*, size_t))
FUNCTION_TYPE(RemovexattrFn, int (*RemovexattrFn)(const char*, const char*))
FUNCTION_TYPE(CopyRangeFn,
              ssize_t (*CopyRangeFn)(int, off64_t*, int, off64_t*, size_t, unsigned int))
FUNCTION_TYPE(KillFn, int (*KillFn)(pid_t, int))
FUNCTION_TYPE(RaiseFn, int (*RaiseFn)(int))
FUNCTION_TYPE(ExitFn, void (*ExitFn)(int))

/* ---- State, set up at start-up. */

static int g_trace_fd = -1;
static int g_notify_fd = -1;
static int g_resume_fd = -1;
static unsigned long g_seq;

/* A point to pause at, or a call to fail: the Nth call of FUNCS whose paths
 * hold TEXT. */
struct Point {
  int after;            /* a point: after the call (else before it) */
  enum FaultKind fault; /* a fault: what it does, and its errno */
  int error;
  unsigned long n;
  unsigned long count;
  char funcs[kFuncsSize]; /* ",name,name," or "*" */
  char text[kPathSize];
};
static struct Point g_points[kMaxPoints];
static int g_point_count;
static struct Point g_faults[kMaxPoints];
static int g_fault_count;

/* The path each descriptor was opened by. */
static char g_fd_path[kFdSlots][kPathSize];

static const char* PathOfFd(int fd) { return fd >= 0 && fd < kFdSlots ? g_fd_path[fd] : ""; }

static void NoteFd(int fd, const char* path) {
  if (fd >= 0 && fd < kFdSlots) CopyPath(g_fd_path[fd], path);
}

/* One call: what is known of it before and after. */
struct Call {
  const char* func;
  unsigned long seq;
  int fd;
  char path[kPathSize];
  char path2[kPathSize];
  long long a;
  long long b;
  long long ret;
  int error;
  /* A fault planned for it, and what it then answers at once. */
  enum FaultKind fault;
  int fault_error;
  long long planned;
};

/* The path `name` names from directory descriptor `dir_fd`. */
static void PathAt(char* out, int dir_fd, const char* name, int empty_is_fd) {
  if (name == NULL) {
    out[0] = '\0';
    return;
  }
  if (name[0] == '\0' && empty_is_fd) {
    CopyPath(out, PathOfFd(dir_fd));
    return;
  }
  if (name[0] == '/' || dir_fd == AT_FDCWD) {
    CopyPath(out, name);
    return;
  }
  const char* dir = PathOfFd(dir_fd);
  size_t n = Length(dir);
  if (n + 1 >= kPathSize) n = kPathSize - 2;
  memcpy(out, dir, n);
  out[n] = '/';
  CopyPath(out + n + 1, name);
  out[kPathSize - 1] = '\0';
}

static void Begin(struct Call* call, const char* func) {
  call->func = func;
  call->seq = __atomic_add_fetch(&g_seq, 1, __ATOMIC_SEQ_CST);
  call->fd = -1;
  call->path[0] = '\0';
  call->path2[0] = '\0';
  call->a = 0;
  call->b = 0;
  call->ret = 0;
  call->error = 0;
  call->fault = kNoFault;
  call->fault_error = 0;
  call->planned = 0;
}

static void OnFd(struct Call* call, int fd) {
  call->fd = fd;
  CopyPath(call->path, PathOfFd(fd));
}

static int NameListed(const char* funcs, const char* func) {
  if (funcs[0] == '*') return 1;
  const size_t n = Length(func);
  for (const char* p = funcs; (p = strstr(p, func)) != NULL; p += n) {
    if (p > funcs && p[-1] == ',' && p[n] == ',') return 1;
  }
  return 0;
}

static int Matches(const struct Point* point, const struct Call* call) {
  if (!NameListed(point->funcs, call->func)) return 0;
  if (point->text[0] == '\0') return 1;
  return strstr(call->path, point->text) != NULL || strstr(call->path2, point->text) != NULL;
}

static void WriteAllTo(int fd, const char* bytes, size_t size) {
  WriteFn write_real = REAL(WriteFn, write);
  while (size > 0) {
    const ssize_t n = write_real(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= (size_t)n;
  }
}

static void Pause(int index, const struct Call* call, int after) {
  struct Line line = {.used = 0};
  Put(&line, "pause ");
  PutNumber(&line, index);
  Put(&line, after ? " after " : " before ");
  Put(&line, call->func);
  PutChar(&line, ' ');
  PutNumber(&line, (long long)call->seq);
  PutChar(&line, ' ');
  PutNumber(&line, (long long)getpid());
  PutChar(&line, '\n');
  WriteAllTo(g_notify_fd, line.bytes, line.used);
  ReadFn read_real = REAL(ReadFn, read);
  char byte;
  for (;;) {
    const ssize_t n = read_real(g_resume_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

static void PausePoints(const struct Call* call, int after) {
  if (g_notify_fd < 0 || g_resume_fd < 0) return;
  for (int i = 0; i < g_point_count; ++i) {
    struct Point* point = &g_points[i];
    if (point->after != after || !Matches(point, call)) continue;
    if (__atomic_add_fetch(&point->count, 1, __ATOMIC_SEQ_CST) == point->n) {
      Pause(i, call, after);
    }
  }
}

static void Trace(const struct Call* call) {
  if (g_trace_fd < 0) return;
  struct Line line = {.used = 0};
  PutNumber(&line, (long long)call->seq);
  PutChar(&line, '\t');
  PutNumber(&line, (long long)getpid());
  PutChar(&line, '\t');
  Put(&line, call->func);
  PutChar(&line, '\t');
  PutNumber(&line, call->fd);
  PutChar(&line, '\t');
  Put(&line, call->path);
  PutChar(&line, '\t');
  Put(&line, call->path2);
  PutChar(&line, '\t');
  PutNumber(&line, call->a);
  PutChar(&line, '\t');
  PutNumber(&line, call->b);
  PutChar(&line, '\t');
  PutNumber(&line, call->ret);
  PutChar(&line, '\t');
  PutNumber(&line, call->error);
  PutChar(&line, '\n');
  /* One write with O_APPEND: lines of several processes never mix. */
  WriteAllTo(g_trace_fd, line.bytes, line.used);
}

/* The fault planned for this call, if any: counted as points are. */
static void PlanFault(struct Call* call) {
  for (int i = 0; i < g_fault_count; ++i) {
    struct Point* fault = &g_faults[i];
    if (!Matches(fault, call)) continue;
    if (__atomic_add_fetch(&fault->count, 1, __ATOMIC_SEQ_CST) != fault->n) continue;
    call->fault = fault->fault;
    call->fault_error = fault->error;
    /* close(2) gives the descriptor up whatever it answers. */
    if (call->fault == kRefuse && strcmp(call->func, "close") == 0) call->fault = kDone;
    return;
  }
}

/* Before the real call. */
static void Before(struct Call* call) {
  const int saved = errno;
  PlanFault(call);
  PausePoints(call, 0);
  errno = saved;
}

/* Whether a fault answers for the real call: then call->planned is the
 * answer, and errno is set. */
static int Planned(struct Call* call) {
  if (call->fault == kRefuse) {
    call->planned = -1;
    errno = call->fault_error;
    return 1;
  }
  if (call->fault == kEmpty &&
      (strcmp(call->func, "read") == 0 || strcmp(call->func, "pread64") == 0)) {
    call->planned = 0;
    return 1;
  }
  return 0;
}

/* The real call, or the answer a fault gives in its place. */
#define MADE(call, expression) (Planned(call) ? (call)->planned : (long long)(expression))

/* The bytes a read or a write asks the host for: half of `size` (at least
 * 1) under a "short" fault. */
static size_t Asked(const struct Call* call, size_t size) {
  if (call->fault != kShort || size < 2) return size;
  return size / 2;
}

/* After it: `ret` and errno are its answer. Answers that answer (an error,
 * where a fault has the call report one after its work), errno set to go
 * with it. */
static long long After(struct Call* call, long long ret) {
  int saved = errno;
  if (call->fault == kDone && ret >= 0) {
    ret = -1;
    saved = call->fault_error;
  }
  call->ret = ret;
  call->error = ret < 0 ? saved : 0;
  Trace(call);
  PausePoints(call, 1);
  errno = saved;
  return ret;
}

/* ---- Start-up: the settings, and the library's own descriptors. */

static int HighFd(int fd) {
  if (fd < 0) return fd;
  FcntlFn fcntl_real = REAL(FcntlFn, fcntl);
  const int high = fcntl_real(fd, F_DUPFD_CLOEXEC, kOwnFdFloor);
  if (high < 0) return fd;
  REAL(FdFn, close)(fd);
  return high;
}

/* The errno values a fault may name. */
static const struct {
  const char* name;
  int value;
} kErrors[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"ESTALE", ESTALE},
    {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENOENT", ENOENT},
    {"EEXIST", EEXIST}, {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EBUSY", EBUSY},
    {"EAGAIN", EAGAIN}, {"EINTR", EINTR},   {"EBADF", EBADF},   {"ENOLCK", ENOLCK},
    {"EFBIG", EFBIG},   {"EXDEV", EXDEV},   {"ENXIO", ENXIO},   {"ENOMEDIUM", ENOMEDIUM}};

static int ErrorNamed(const char* name, size_t n) {
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (strlen(kErrors[i].name) == n && strncmp(kErrors[i].name, name, n) == 0) {
      return kErrors[i].value;
    }
  }
  return 0;
}

/* What the first field of a fault says; kNoFault when it names none. */
static enum FaultKind FaultNamed(const char* name, size_t n, int* error) {
  *error = 0;
  if (n == 5 && strncmp(name, "empty", 5) == 0) return kEmpty;
  if (n == 5 && strncmp(name, "short", 5) == 0) return kShort;
  if (n > 5 && strncmp(name, "done-", 5) == 0) {
    *error = ErrorNamed(name + 5, n - 5);
    return *error != 0 ? kDone : kNoFault;
  }
  *error = ErrorNamed(name, n);
  return *error != 0 ? kRefuse : kNoFault;
}

/* Lines "FIRST:FUNCS:N:TEXT" into `points` (at most kMaxPoints); the first
 * field is "before" or "after" for points, a fault's name for faults. */
static int ParsePoints(const char* setting, struct Point* points, int faults) {
  int count = 0;
  const char* p = setting;
  while (p != NULL && *p != '\0' && count < kMaxPoints) {
    const char* end = strchr(p, '\n');
    if (end == NULL) end = p + strlen(p);
    struct Point* point = &points[count];
    /* when, or the fault */
    const char* colon = memchr(p, ':', (size_t)(end - p));
    if (colon == NULL) break;
    point->after = (size_t)(colon - p) == 5 && strncmp(p, "after", 5) == 0;
    point->fault = faults ? FaultNamed(p, (size_t)(colon - p), &point->error) : kNoFault;
    if (faults && point->fault == kNoFault) break;
    /* funcs */
    const char* funcs = colon + 1;
    colon = memchr(funcs, ':', (size_t)(end - funcs));
    if (colon == NULL) break;
    size_t n = (size_t)(colon - funcs);
    if (n + 3 > kFuncsSize) n = kFuncsSize - 3;
    if (n == 1 && funcs[0] == '*') {
      point->funcs[0] = '*';
      point->funcs[1] = '\0';
    } else {
      point->funcs[0] = ',';
      memcpy(point->funcs + 1, funcs, n);
      point->funcs[n + 1] = ',';
      point->funcs[n + 2] = '\0';
    }
    /* n */
    const char* number = colon + 1;
    colon = memchr(number, ':', (size_t)(end - number));
    if (colon == NULL) break;
    point->n = strtoul(number, NULL, 10);
    /* text: the rest of the line */
    const char* text = colon + 1;
    n = (size_t)(end - text);
    if (n >= kPathSize) n = kPathSize - 1;
    memcpy(point->text, text, n);
    point->text[n] = '\0';
    point->count = 0;
    ++count;
    p = *end == '\n' ? end + 1 : end;
  }
  return count;
}

__attribute__((constructor)) static void Start(void) {
#define RESOLVE_REAL(name) (void)Resolve(&real_##name, #name);
  REAL_FUNCTIONS(RESOLVE_REAL)
#undef RESOLVE_REAL
  OpenFn open_real = REAL(OpenFn, open);
  const char* trace = getenv("ZSIFT_PAUSE_TRACE");
  if (trace != NULL && trace[0] != '\0') {
    g_trace_fd = HighFd(open_real(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  }
  const char* points = getenv("ZSIFT_PAUSE_AT");
  const char* notify = getenv("ZSIFT_PAUSE_NOTIFY");
  const char* resume = getenv("ZSIFT_PAUSE_RESUME");
  const char* faults = getenv("ZSIFT_PAUSE_FAIL");
  if (faults != NULL) g_fault_count = ParsePoints(faults, g_faults, 1);
  if (points != NULL && notify != NULL && resume != NULL) {
    g_point_count = ParsePoints(points, g_points, 0);
    /* The test holds both FIFOs open for reading and writing, so that
     * neither open waits. */
    g_notify_fd = HighFd(open_real(notify, O_WRONLY | O_CLOEXEC));
    g_resume_fd = HighFd(open_real(resume, O_RDONLY | O_CLOEXEC));
  }
}

/* ---- The calls. */

static int NeedsMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int OpenCommon(const char* func, int dir_fd, const char* path, int flags, mode_t mode,
                      int at) {
  struct Call call;
  Begin(&call, func);
  PathAt(call.path, at ? dir_fd : AT_FDCWD, path, 0);
  call.fd = at ? dir_fd : -1;
  call.a = flags;
  call.b = (long long)mode;
  Before(&call);
  int fd;
  if (Planned(&call)) {
    fd = (int)call.planned;
  } else if (strcmp(func, "open") == 0) {
    fd = REAL(OpenFn, open)(path, flags, mode);
  } else if (strcmp(func, "open64") == 0) {
    fd = REAL(OpenFn, open64)(path, flags, mode);
  } else if (strcmp(func, "__open_2") == 0) {
    fd = REAL(Open2Fn, __open_2)(path, flags);
  } else if (strcmp(func, "__open64_2") == 0) {
    fd = REAL(Open2Fn, __open64_2)(path, flags);
  } else if (strcmp(func, "openat") == 0) {
    fd = REAL(OpenAtFn, openat)(dir_fd, path, flags, mode);
  } else if (strcmp(func, "openat64") == 0) {
    fd = REAL(OpenAtFn, openat64)(dir_fd, path, flags, mode);
  } else if (strcmp(func, "__openat_2") == 0) {
    fd = REAL(OpenAt2Fn, __openat_2)(dir_fd, path, flags);
  } else if (strcmp(func, "__openat64_2") == 0) {
    fd = REAL(OpenAt2Fn, __openat64_2)(dir_fd, path, flags);
  } else if (strcmp(func, "creat") == 0) {
    fd = REAL(CreatFn, creat)(path, mode);
  } else {
    fd = REAL(CreatFn, creat64)(path, mode);
  }
  if (fd >= 0) NoteFd(fd, call.path);
  return (int)After(&call, fd);
}

static mode_t ModeArgument(int flags, va_list arguments) {
  return NeedsMode(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("open", AT_FDCWD, path, flags, mode, 0);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("open64", AT_FDCWD, path, flags, mode, 0);
}

int __open_2(const char* path, int flags) {
  return OpenCommon("__open_2", AT_FDCWD, path, flags, 0, 0);
}

int __open64_2(const char* path, int flags) {
  return OpenCommon("__open64_2", AT_FDCWD, path, flags, 0, 0);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("openat", dir_fd, path, flags, mode, 1);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenCommon("openat64", dir_fd, path, flags, mode, 1);
}

int __openat_2(int dir_fd, const char* path, int flags) {
  return OpenCommon("__openat_2", dir_fd, path, flags, 0, 1);
}

int __openat64_2(int dir_fd, const char* path, int flags) {
  return OpenCommon("__openat64_2", dir_fd, path, flags, 0, 1);
}

int creat(const char* path, mode_t mode) {
  return OpenCommon("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, 0);
}

int creat64(const char* path, mode_t mode) {
  return OpenCommon("creat64", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, 0);
}

int close(int fd) {
  struct Call call;
  Begin(&call, "close");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdFn, close)(fd));
  /* Linux frees the descriptor even when close reports an error. */
  if (fd != g_trace_fd && fd != g_notify_fd && fd != g_resume_fd) NoteFd(fd, "");
  return (int)After(&call, rc);
}

ssize_t read(int fd, void* buffer, size_t size) {
  struct Call call;
  Begin(&call, "read");
  OnFd(&call, fd);
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(&call, REAL(ReadFn, read)(fd, buffer, Asked(&call, size)));
  return (ssize_t)After(&call, n);
}

ssize_t write(int fd, const void* data, size_t size) {
  struct Call call;
  Begin(&call, "write");
  OnFd(&call, fd);
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(&call, REAL(WriteFn, write)(fd, data, Asked(&call, size)));
  return (ssize_t)After(&call, n);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  struct Call call;
  Begin(&call, "pread64");
  OnFd(&call, fd);
  call.a = (long long)size;
  call.b = offset;
  Before(&call);
  const ssize_t n =
      (ssize_t)MADE(&call, REAL(PreadFn, pread64)(fd, buffer, Asked(&call, size), offset));
  return (ssize_t)After(&call, n);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  struct Call call;
  Begin(&call, "pwrite64");
  OnFd(&call, fd);
  call.a = (long long)size;
  call.b = offset;
  Before(&call);
  const ssize_t n =
      (ssize_t)MADE(&call, REAL(PwriteFn, pwrite64)(fd, data, Asked(&call, size), offset));
  return (ssize_t)After(&call, n);
}

static off_t SeekCommon(const char* func, void** real, int fd, off_t offset, int whence) {
  struct Call call;
  Begin(&call, func);
  OnFd(&call, fd);
  call.a = offset;
  call.b = whence;
  Before(&call);
  const off_t at = (off_t)MADE(&call, CastTo_SeekFn(Resolve(real, func))(fd, offset, whence));
  return (off_t)After(&call, at);
}

off_t lseek(int fd, off_t offset, int whence) {
  return SeekCommon("lseek", &real_lseek, fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  return SeekCommon("lseek64", &real_lseek64, fd, offset, whence);
}

int stat(const char* path, struct stat* info) {
  struct Call call;
  Begin(&call, "stat");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(StatFn, stat)(path, info));
  return (int)After(&call, rc);
}

int stat64(const char* path, struct stat64* info) {
  struct Call call;
  Begin(&call, "stat64");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Stat64Fn, stat64)(path, info));
  return (int)After(&call, rc);
}

int lstat(const char* path, struct stat* info) {
  struct Call call;
  Begin(&call, "lstat");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(StatFn, lstat)(path, info));
  return (int)After(&call, rc);
}

int lstat64(const char* path, struct stat64* info) {
  struct Call call;
  Begin(&call, "lstat64");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Stat64Fn, lstat64)(path, info));
  return (int)After(&call, rc);
}

int fstat(int fd, struct stat* info) {
  struct Call call;
  Begin(&call, "fstat");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FstatFn, fstat)(fd, info));
  return (int)After(&call, rc);
}

int fstat64(int fd, struct stat64* info) {
  struct Call call;
  Begin(&call, "fstat64");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Fstat64Fn, fstat64)(fd, info));
  return (int)After(&call, rc);
}

int fstatat(int dir_fd, const char* path, struct stat* info, int flags) {
  struct Call call;
  Begin(&call, "fstatat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, (flags & AT_EMPTY_PATH) != 0);
  call.a = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FstatatFn, fstatat)(dir_fd, path, info, flags));
  return (int)After(&call, rc);
}

int fstatat64(int dir_fd, const char* path, struct stat64* info, int flags) {
  struct Call call;
  Begin(&call, "fstatat64");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, (flags & AT_EMPTY_PATH) != 0);
  call.a = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Fstatat64Fn, fstatat64)(dir_fd, path, info, flags));
  return (int)After(&call, rc);
}

int statx(int dir_fd, const char* path, int flags, unsigned int mask, struct statx* info) {
  struct Call call;
  Begin(&call, "statx");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, (flags & AT_EMPTY_PATH) != 0);
  call.a = flags;
  call.b = mask;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(StatxFn, statx)(dir_fd, path, flags, mask, info));
  return (int)After(&call, rc);
}

int access(const char* path, int how) {
  struct Call call;
  Begin(&call, "access");
  PathAt(call.path, AT_FDCWD, path, 0);
  call.a = how;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(AccessFn, access)(path, how));
  return (int)After(&call, rc);
}

int faccessat(int dir_fd, const char* path, int how, int flags) {
  struct Call call;
  Begin(&call, "faccessat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, (flags & AT_EMPTY_PATH) != 0);
  call.a = how;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FaccessatFn, faccessat)(dir_fd, path, how, flags));
  return (int)After(&call, rc);
}

/* fcntl's third argument is an int or a pointer; glibc takes it as a
 * pointer either way. The trace shows the command, and the argument when
 * it is a number (a lease's or a lock's type; for F_SETLK and F_GETLK the
 * type of the lock described). */
static int FcntlCommon(const char* func, void** real, int fd, int command, void* argument) {
  struct Call call;
  Begin(&call, func);
  OnFd(&call, fd);
  call.a = command;
  const int pointer = command == F_SETLK || command == F_SETLKW || command == F_GETLK ||
                      command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
  if (pointer && argument != NULL) {
    call.b = ((const struct flock*)argument)->l_type;
  } else if (!pointer) {
    call.b = (long long)(intptr_t)argument;
  }
  Before(&call);
  const int rc = (int)MADE(&call, CastTo_FcntlFn(Resolve(real, func))(fd, command, argument));
  if (rc >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) NoteFd(rc, call.path);
  return (int)After(&call, rc);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return FcntlCommon("fcntl", &real_fcntl, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return FcntlCommon("fcntl64", &real_fcntl64, fd, command, argument);
}

int flock(int fd, int operation) {
  struct Call call;
  Begin(&call, "flock");
  OnFd(&call, fd);
  call.a = operation;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdIntFn, flock)(fd, operation));
  return (int)After(&call, rc);
}

int dup(int fd) {
  struct Call call;
  Begin(&call, "dup");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdFn, dup)(fd));
  if (rc >= 0) NoteFd(rc, call.path);
  return (int)After(&call, rc);
}

int dup2(int fd, int to) {
  struct Call call;
  Begin(&call, "dup2");
  OnFd(&call, fd);
  call.a = to;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdIntFn, dup2)(fd, to));
  if (rc >= 0) NoteFd(rc, call.path);
  return (int)After(&call, rc);
}

int dup3(int fd, int to, int flags) {
  struct Call call;
  Begin(&call, "dup3");
  OnFd(&call, fd);
  call.a = to;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Dup3Fn, dup3)(fd, to, flags));
  if (rc >= 0) NoteFd(rc, call.path);
  return (int)After(&call, rc);
}

int rename(const char* from, const char* to) {
  struct Call call;
  Begin(&call, "rename");
  PathAt(call.path, AT_FDCWD, from, 0);
  PathAt(call.path2, AT_FDCWD, to, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(PathPathFn, rename)(from, to));
  return (int)After(&call, rc);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  struct Call call;
  Begin(&call, "renameat");
  call.fd = from_dir;
  PathAt(call.path, from_dir, from, 0);
  PathAt(call.path2, to_dir, to, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(RenameatFn, renameat)(from_dir, from, to_dir, to));
  return (int)After(&call, rc);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  struct Call call;
  Begin(&call, "renameat2");
  call.fd = from_dir;
  PathAt(call.path, from_dir, from, 0);
  PathAt(call.path2, to_dir, to, 0);
  call.a = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(Renameat2Fn, renameat2)(from_dir, from, to_dir, to, flags));
  return (int)After(&call, rc);
}

int link(const char* from, const char* to) {
  struct Call call;
  Begin(&call, "link");
  PathAt(call.path, AT_FDCWD, from, 0);
  PathAt(call.path2, AT_FDCWD, to, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(PathPathFn, link)(from, to));
  return (int)After(&call, rc);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  struct Call call;
  Begin(&call, "linkat");
  call.fd = from_dir;
  PathAt(call.path, from_dir, from, (flags & AT_EMPTY_PATH) != 0);
  PathAt(call.path2, to_dir, to, 0);
  call.a = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(LinkatFn, linkat)(from_dir, from, to_dir, to, flags));
  return (int)After(&call, rc);
}

int unlink(const char* path) {
  struct Call call;
  Begin(&call, "unlink");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(PathFn, unlink)(path));
  return (int)After(&call, rc);
}

int unlinkat(int dir_fd, const char* path, int flags) {
  struct Call call;
  Begin(&call, "unlinkat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, 0);
  call.a = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(UnlinkatFn, unlinkat)(dir_fd, path, flags));
  return (int)After(&call, rc);
}

int rmdir(const char* path) {
  struct Call call;
  Begin(&call, "rmdir");
  PathAt(call.path, AT_FDCWD, path, 0);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(PathFn, rmdir)(path));
  return (int)After(&call, rc);
}

int mkdir(const char* path, mode_t mode) {
  struct Call call;
  Begin(&call, "mkdir");
  PathAt(call.path, AT_FDCWD, path, 0);
  call.a = (long long)mode;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(MkdirFn, mkdir)(path, mode));
  return (int)After(&call, rc);
}

int mkdirat(int dir_fd, const char* path, mode_t mode) {
  struct Call call;
  Begin(&call, "mkdirat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, 0);
  call.a = (long long)mode;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(MkdiratFn, mkdirat)(dir_fd, path, mode));
  return (int)After(&call, rc);
}

int fsync(int fd) {
  struct Call call;
  Begin(&call, "fsync");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdFn, fsync)(fd));
  return (int)After(&call, rc);
}

int fdatasync(int fd) {
  struct Call call;
  Begin(&call, "fdatasync");
  OnFd(&call, fd);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FdFn, fdatasync)(fd));
  return (int)After(&call, rc);
}

int futimens(int fd, const struct timespec times[2]) {
  struct Call call;
  Begin(&call, "futimens");
  OnFd(&call, fd);
  if (times != NULL) call.a = times[1].tv_sec;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FutimensFn, futimens)(fd, times));
  return (int)After(&call, rc);
}

int utimensat(int dir_fd, const char* path, const struct timespec times[2], int flags) {
  struct Call call;
  Begin(&call, "utimensat");
  call.fd = dir_fd;
  /* Linux takes a null path as the descriptor's own file; the header
   * declares it never null, so it is looked at through a copy. */
  const char* name = path;
  __asm__("" : "+r"(name));
  if (name == NULL) {
    CopyPath(call.path, PathOfFd(dir_fd));
  } else {
    PathAt(call.path, dir_fd, name, name[0] == '\0');
  }
  if (times != NULL) call.a = times[1].tv_sec;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(UtimensatFn, utimensat)(dir_fd, path, times, flags));
  return (int)After(&call, rc);
}

int fchmod(int fd, mode_t mode) {
  struct Call call;
  Begin(&call, "fchmod");
  OnFd(&call, fd);
  call.a = (long long)mode;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FchmodFn, fchmod)(fd, mode));
  return (int)After(&call, rc);
}

int fchmodat(int dir_fd, const char* path, mode_t mode, int flags) {
  struct Call call;
  Begin(&call, "fchmodat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, 0);
  call.a = (long long)mode;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FchmodatFn, fchmodat)(dir_fd, path, mode, flags));
  return (int)After(&call, rc);
}

int chmod(const char* path, mode_t mode) {
  struct Call call;
  Begin(&call, "chmod");
  PathAt(call.path, AT_FDCWD, path, 0);
  call.a = (long long)mode;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(ChmodFn, chmod)(path, mode));
  return (int)After(&call, rc);
}

int fchown(int fd, uid_t owner, gid_t group) {
  struct Call call;
  Begin(&call, "fchown");
  OnFd(&call, fd);
  call.a = (int)owner;
  call.b = (int)group;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FchownFn, fchown)(fd, owner, group));
  return (int)After(&call, rc);
}

int fchownat(int dir_fd, const char* path, uid_t owner, gid_t group, int flags) {
  struct Call call;
  Begin(&call, "fchownat");
  call.fd = dir_fd;
  PathAt(call.path, dir_fd, path, (flags & AT_EMPTY_PATH) != 0);
  call.a = (int)owner;
  call.b = (int)group;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FchownatFn, fchownat)(dir_fd, path, owner, group, flags));
  return (int)After(&call, rc);
}

int chown(const char* path, uid_t owner, gid_t group) {
  struct Call call;
  Begin(&call, "chown");
  PathAt(call.path, AT_FDCWD, path, 0);
  call.a = (int)owner;
  call.b = (int)group;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(ChownFn, chown)(path, owner, group));
  return (int)After(&call, rc);
}

static int FallocateCommon(const char* func, void** real, int fd, int mode, off_t offset,
                           off_t length) {
  struct Call call;
  Begin(&call, func);
  OnFd(&call, fd);
  call.a = offset;
  call.b = length;
  Before(&call);
  const int rc =
      (int)MADE(&call, CastTo_FallocateFn(Resolve(real, func))(fd, mode, offset, length));
  return (int)After(&call, rc);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return FallocateCommon("fallocate", &real_fallocate, fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  return FallocateCommon("fallocate64", &real_fallocate64, fd, mode, offset, length);
}

static int TruncateCommon(const char* func, void** real, int fd, off_t length) {
  struct Call call;
  Begin(&call, func);
  OnFd(&call, fd);
  call.a = length;
  Before(&call);
  const int rc = (int)MADE(&call, CastTo_FtruncateFn(Resolve(real, func))(fd, length));
  return (int)After(&call, rc);
}

int ftruncate(int fd, off_t length) {
  return TruncateCommon("ftruncate", &real_ftruncate, fd, length);
}

int ftruncate64(int fd, off64_t length) {
  return TruncateCommon("ftruncate64", &real_ftruncate64, fd, length);
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
  struct Call call;
  Begin(&call, "getdents64");
  OnFd(&call, fd);
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(&call, REAL(GetdentsFn, getdents64)(fd, buffer, size));
  return (ssize_t)After(&call, n);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  struct Call call;
  Begin(&call, "fsetxattr");
  OnFd(&call, fd);
  CopyPath(call.path2, name);
  call.a = (long long)size;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FsetxattrFn, fsetxattr)(fd, name, value, size, flags));
  return (int)After(&call, rc);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  struct Call call;
  Begin(&call, "fgetxattr");
  OnFd(&call, fd);
  CopyPath(call.path2, name);
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(&call, REAL(FgetxattrFn, fgetxattr)(fd, name, value, size));
  return (ssize_t)After(&call, n);
}

int fremovexattr(int fd, const char* name) {
  struct Call call;
  Begin(&call, "fremovexattr");
  OnFd(&call, fd);
  CopyPath(call.path2, name);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(FremovexattrFn, fremovexattr)(fd, name));
  return (int)After(&call, rc);
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  struct Call call;
  Begin(&call, "setxattr");
  PathAt(call.path, AT_FDCWD, path, 0);
  CopyPath(call.path2, name);
  call.a = (long long)size;
  call.b = flags;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(SetxattrFn, setxattr)(path, name, value, size, flags));
  return (int)After(&call, rc);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  struct Call call;
  Begin(&call, "getxattr");
  PathAt(call.path, AT_FDCWD, path, 0);
  CopyPath(call.path2, name);
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(&call, REAL(GetxattrFn, getxattr)(path, name, value, size));
  return (ssize_t)After(&call, n);
}

int removexattr(const char* path, const char* name) {
  struct Call call;
  Begin(&call, "removexattr");
  PathAt(call.path, AT_FDCWD, path, 0);
  CopyPath(call.path2, name);
  Before(&call);
  const int rc = (int)MADE(&call, REAL(RemovexattrFn, removexattr)(path, name));
  return (int)After(&call, rc);
}

ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t size,
                        unsigned int flags) {
  struct Call call;
  Begin(&call, "copy_file_range");
  OnFd(&call, from);
  CopyPath(call.path2, PathOfFd(to));
  call.a = (long long)size;
  Before(&call);
  const ssize_t n = (ssize_t)MADE(
      &call, REAL(CopyRangeFn, copy_file_range)(from, from_at, to, to_at, size, flags));
  return (ssize_t)After(&call, n);
}

int kill(pid_t pid, int signal_number) {
  struct Call call;
  Begin(&call, "kill");
  call.a = pid;
  call.b = signal_number;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(KillFn, kill)(pid, signal_number));
  return (int)After(&call, rc);
}

int raise(int signal_number) {
  struct Call call;
  Begin(&call, "raise");
  call.b = signal_number;
  Before(&call);
  const int rc = (int)MADE(&call, REAL(RaiseFn, raise)(signal_number));
  return (int)After(&call, rc);
}

void _exit(int status) {
  struct Call call;
  Begin(&call, "_exit");
  call.a = status;
  Before(&call);
  /* The trace line comes first: nothing follows the real call. */
  (void)After(&call, 0);
  REAL(ExitFn, _exit)(status);
  __builtin_unreachable();
}
