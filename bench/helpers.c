/* The benchmark's helpers: the page cache emptied of a file and checked, and
 * the plain untraced loop that the routine is measured against, and the
 * floors of its print: R's (Rprintf) and the machine's (write). */
#define _GNU_SOURCE
#include <R.h>
#include <Rinternals.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* The share of the file's pages in the page cache. */
SEXP bench_resident(SEXP path) {
  int fd = open(CHAR(STRING_ELT(path, 0)), O_RDONLY);
  if (fd < 0) Rf_error("cannot open %s", CHAR(STRING_ELT(path, 0)));
  struct stat st;
  fstat(fd, &st);
  const long page = sysconf(_SC_PAGESIZE);
  const size_t pages = (st.st_size + page - 1) / page;
  void *at = mmap(NULL, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) Rf_error("cannot map the file");
  unsigned char *in = (unsigned char *) R_alloc(pages, 1);
  mincore(at, st.st_size, in);
  size_t resident = 0;
  for (size_t i = 0; i < pages; i++) resident += in[i] & 1;
  munmap(at, st.st_size);
  return Rf_ScalarReal((double) resident / pages);
}

/* Writes the file's dirty pages out and drops all its pages from the page
 * cache; returns the share still resident. */
SEXP bench_evict(SEXP path) {
  int fd = open(CHAR(STRING_ELT(path, 0)), O_RDWR);
  if (fd < 0) Rf_error("cannot open %s", CHAR(STRING_ELT(path, 0)));
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return bench_resident(path);
}

/* Writes the file's dirty pages out and keeps them in the page cache, so that
 * the kernel's write-back of earlier writes does not run during timed calls. */
SEXP bench_sync(SEXP path) {
  int fd = open(CHAR(STRING_ELT(path, 0)), O_RDWR);
  if (fd < 0) Rf_error("cannot open %s", CHAR(STRING_ELT(path, 0)));
  fdatasync(fd);
  close(fd);
  return R_NilValue;
}

/* The plain scatter write: no checks, no trace. */
SEXP bench_plain_write(SEXP data, SEXP positions, SEXP values) {
  double *base = (double *) R_ExternalPtrAddr(data);
  const double *p = REAL(positions), *v = REAL(values);
  const R_xlen_t n = XLENGTH(positions);
  for (R_xlen_t i = 0; i < n; i++) base[(int64_t) p[i] - 1] = v[i];
  return R_NilValue;
}

/* The trace lines `lines` (without their newlines) cut into the routine's
 * chunks: whole lines, fewer than `bytes` bytes and at most `elements` lines
 * each. */
SEXP bench_chunks(SEXP lines, SEXP bytes, SEXP elements) {
  const R_xlen_t n = XLENGTH(lines);
  const R_xlen_t limit = Rf_asInteger(bytes), most = Rf_asInteger(elements);
  R_xlen_t count = 0;
  for (R_xlen_t i = 0, used = 0, in = 0; i < n; i++) {
    const R_xlen_t size = XLENGTH(STRING_ELT(lines, i)) + 1;
    if (i == 0 || used + size >= limit || in == most) {
      count++;
      used = 0;
      in = 0;
    }
    used += size;
    in++;
  }
  SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
  char *text = R_alloc(limit, 1);
  R_xlen_t k = 0, used = 0, in = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP line = STRING_ELT(lines, i);
    const R_xlen_t size = XLENGTH(line) + 1;
    if (i > 0 && (used + size >= limit || in == most)) {
      SET_STRING_ELT(out, k++, Rf_mkCharLen(text, (int) used));
      used = 0;
      in = 0;
    }
    memcpy(text + used, CHAR(line), size - 1);
    text[used + size - 1] = '\n';
    used += size;
    in++;
  }
  if (n > 0) SET_STRING_ELT(out, k, Rf_mkCharLen(text, (int) used));
  UNPROTECT(1);
  return out;
}

/* The machine's floor: the bytes `text` (a raw vector) written to stdout's
 * file descriptor with write(2), 1 MiB at a time. */
SEXP bench_write_floor(SEXP text) {
  fflush(stdout);
  const char *at = (const char *) RAW(text);
  R_xlen_t left = XLENGTH(text);
  while (left > 0) {
    const size_t size = left < (1 << 20) ? (size_t) left : (size_t) 1 << 20;
    const ssize_t wrote = write(STDOUT_FILENO, at, size);
    if (wrote < 0) Rf_error("write failed");
    at += wrote;
    left -= wrote;
  }
  return R_NilValue;
}

/* Empties the regular file behind stdout and writes it from its start again,
 * so that timed calls meet a file of the same size; anything else is left
 * alone. */
SEXP bench_rewind(void) {
  fflush(stdout);
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    if (ftruncate(STDOUT_FILENO, 0) != 0) Rf_error("cannot truncate stdout");
    lseek(STDOUT_FILENO, 0, SEEK_SET);
  }
  return R_NilValue;
}

/* Prints the chunks as the routine does, through Rprintf, one at a time. */
SEXP bench_print_chunks(SEXP chunks) {
  const R_xlen_t n = XLENGTH(chunks);
  for (R_xlen_t i = 0; i < n; i++) Rprintf("%s", CHAR(STRING_ELT(chunks, i)));
  return R_NilValue;
}
