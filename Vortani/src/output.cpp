// The chunks of a write's output, the lock on stdout and the output's errors
// (see output.h).

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <errno.h>
#include <string.h>

#include "output.h"

#if defined(VORTANI_POSIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vortani {

#if defined(VORTANI_POSIX)
bool lock_stdout(short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(STDOUT_FILENO, F_SETLKW, &lock);
  } while (rc == -1 && errno == EINTR);
  return rc == 0;
}

namespace {

// Whether R's output goes into a sink(): R's API tells it through R code
// alone, stdout() being the connection that output goes to (the console is
// connection 1). It takes well under a microsecond.
bool sinking() {
  SEXP call = PROTECT(Rf_lang1(Rf_install("stdout")));
  SEXP con = Rf_eval(call, R_BaseEnv);
  const bool sink =
      TYPEOF(con) != INTSXP || XLENGTH(con) != 1 || INTEGER(con)[0] != 1;
  UNPROTECT(1);
  return sink;
}

// Whether the character device of `st` is the null device, whose number is
// looked up once.
bool null_device(const struct stat &st) {
  static struct stat null;
  static const bool known = stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode);
  return known && st.st_rdev == null.st_rdev;
}

}  // namespace
#endif

// The chunks of a call of `n` elements. Into a regular file behind stdout,
// with no sink, they are large. The C library hands a text larger than its
// buffer to the file in up to three writes (a buffer's worth, whole buffers,
// the rest), which may cut a line; several processes that print into the
// file take turns for each chunk under a lock on it, so that their lines stay
// whole. Where the file takes no lock (a file system without them, stdout
// open for reading only) the chunks stay small. Into the null device behind
// stdout, with no sink, they are as large, with no turns to take: it keeps no
// lines, so none need to stay whole, and no trace is there for the file to
// differ from (with small chunks, calls of 10^5 elements took half as long
// again, a system call per 96 lines). Elsewhere they fit the stream's
// buffer: a sink()'s file (its descriptor is not within R's API) and what is
// not a regular file, where a write of up to PIPE_BUF bytes into a pipe is
// whole. A call of one small chunk looks no further, nor does one made inside
// a write (`inside`: R code that runs in its print), which is refused further
// on.
Output output_of_call(int n, bool inside) {
  Output out = {kChunkBytes, kChunkElements, false};
#if defined(VORTANI_POSIX)
  // Where the chunks may be large, one look at what stdout is: a terminal is
  // a character device other than the null device, and only such a device is
  // asked whether it is one (a system call fewer for a file, a pipe and
  // /dev/null).
  struct stat st;
  const bool seen = n > kChunkElements && fstat(STDOUT_FILENO, &st) == 0;
  const bool null = seen && S_ISCHR(st.st_mode) && null_device(st);
  if (seen ? S_ISCHR(st.st_mode) && !null && isatty(STDOUT_FILENO)
           : isatty(STDOUT_FILENO)) {
    out.bytes = kTerminalChunkBytes;
  }
  // Large chunks, with no sink on, into the null device or into a regular
  // file that takes the lock (tried and given back at once). Inside a write
  // the lock that its print holds stays as it is.
  const bool file = seen && S_ISREG(st.st_mode);
  if (!inside && (null || file) && !sinking() &&
      (null || lock_stdout(F_WRLCK))) {
    if (file) lock_stdout(F_UNLCK);
    out.bytes = kFileChunkBytes;
    out.elements = kFileChunkElements;
    out.locked = file;
  }
#else
  (void)n;
#endif
  return out;
}

int output_error(int err) { return err == 0 || err == ENOTTY ? 0 : err; }

}  // namespace vortani
