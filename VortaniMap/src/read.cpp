// Reads of a mapping into a double vector: every double, the doubles at
// given positions, or those that a logical subscript selects.
//
// Runs of consecutive positions are copied with one memcpy() each; the
// positions between runs are gathered with a plain loop. Positions are taken a chunk at a
// time, from a double vector as they are or, for R's compact sequences (`a:b`,
// seq_len()) and other ALTREP vectors, through INTEGER_GET_REGION() and
// REAL_GET_REGION(), so that they are read without being expanded; the answer
// is allocated once the first chunk is found within the mapping. The copies
// run under the bus error guard; when a fault stops one, the position it
// names is found from the faulting address. No R code runs while a read
// touches the mapping.
//
// A file cut inside a page does not fault past its end: that part of the
// page reads zeros. So a read is bounded by what the file holds as it is
// (vm_backed()) when it starts, and looks again when it ends.

#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"
#include "vortanimap/hint.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// Positions per chunk: a run is found, and a gather done, a chunk at a time.
const R_xlen_t kPositionsPerChunk = 4096;

// Doubles per block of a whole read: each block is looked at before it is
// copied, for whether it is in memory.
const R_xlen_t kBlockDoubles = 1 << 20;

// Whether the byte at `at` of the mapping can be read (its file backs it).
bool readable(const char *at) {
  return vm_guarded(vm_own_guard, at, 1, [&] {
    (void)*reinterpret_cast<const volatile char *>(at);
  });
}

// The first of `n` doubles from `start` that a bus error at `fault` took
// away: the first on the faulting page, unless a page before it within the
// run is gone too (memcpy() need not copy in order).
R_xlen_t first_lost(const char *start, R_xlen_t n, uintptr_t fault) {
  const uintptr_t page = vm_page_size();
  const uintptr_t from = (uintptr_t)start;
  const uintptr_t lost = fault & ~(page - 1);
  R_xlen_t k = lost <= from ? 0 : (R_xlen_t)((lost - from + 7) / 8);
  // One byte of each earlier page of the run, from its first byte on.
  for (uintptr_t at = from; at < lost; at = (at & ~(page - 1)) + page) {
    if (!readable(start + (at - from))) {
      k = (R_xlen_t)((at - from + 7) / 8);
      break;
    }
  }
  return k < n ? k : n - 1;
}

// A read: where the doubles are, where they go, and where a fault stopped it.
struct Read {
  const double *x;
  const char *base;  // x, in bytes
  R_xlen_t count;    // doubles in the mapping
  double *out;
  R_xlen_t failed;  // the element whose read faulted, -1 if none
};

// Copies `n` doubles from offset `first` into out[at ..]. Returns false when
// a bus error stopped the copy, with the element in r->failed.
bool copy_run(Read *r, R_xlen_t at, int64_t first, R_xlen_t n) {
  const char *from = r->base + 8 * first;
  double *to = r->out + at;
  if (vm_guarded(vm_own_guard, r->base, 8 * (size_t)r->count,
                 [&] { memcpy(to, from, 8 * (size_t)n); })) {
    return true;
  }
  r->failed = at + first_lost(from, n, vm_fault_where());
  return false;
}

// The loop of a gather, its pointers its own arguments (see
// vortanimap/guard.h).
void gather_loop(const double *x, double *o, const int64_t *off, R_xlen_t n,
                 bool na) {
  if (na) {
    for (R_xlen_t k = 0; k < n; k++) o[k] = off[k] < 0 ? NA_REAL : x[off[k]];
  } else {
    for (R_xlen_t k = 0; k < n; k++) o[k] = x[off[k]];
  }
}

// Reads the doubles at the 0-based offsets off[0 .. n - 1] (-1 reads NA) into
// out[at ..]. Returns false when a bus error stopped the gather, with the
// element in r->failed: the first whose double lies on the faulting page,
// unless an earlier one cannot be read either.
bool gather(Read *r, R_xlen_t at, const int64_t *off, R_xlen_t n, bool na) {
  const double *x = r->x;
  double *o = r->out + at;
  const bool ok = vm_guarded(vm_own_guard, r->base, 8 * (size_t)r->count,
                             [&] { gather_loop(x, o, off, n, na); });
  if (ok) return true;
  const uintptr_t lost = vm_fault_where() & ~(vm_page_size() - 1);
  R_xlen_t k = 0;
  while (k < n - 1 && !(off[k] >= 0 && ((uintptr_t)(r->base + 8 * off[k]) &
                                        ~(vm_page_size() - 1)) == lost)) {
    k++;
  }
  for (R_xlen_t j = 0; j < k; j++) {
    if (off[j] >= 0 && !readable(r->base + 8 * off[j])) {
      k = j;
      break;
    }
  }
  r->failed = at + k;
  return false;
}

// Consecutive positions from which a stretch is copied rather than gathered.
const R_xlen_t kMinRunPositions = 64;

// How many of the offsets from off[k] on (before n) are consecutive.
R_xlen_t run_from(const int64_t *off, R_xlen_t k, R_xlen_t n) {
  R_xlen_t j = k + 1;
  while (j < n && off[j] == off[k] + (j - k)) j++;
  return j - k;
}

// Reads the chunk of offsets off[0 .. n - 1] into out[at ..]: each run of at
// least kMinRunPositions consecutive positions with one copy, the positions
// between runs with a gather, which ends at the first position of the next run.
bool read_chunk(Read *r, R_xlen_t at, const int64_t *off, R_xlen_t n,
                bool na) {
  if (na) return gather(r, at, off, n, true);
  R_xlen_t k = 0;
  while (k < n) {
    const R_xlen_t run = run_from(off, k, n);
    if (run >= kMinRunPositions) {
      if (!copy_run(r, at + k, off[k], run)) return false;
      k += run;
      continue;
    }
    R_xlen_t end = k + run;
    while (end < n) {
      const R_xlen_t next = run_from(off, end, n);
      if (next >= kMinRunPositions) break;
      end += next;
    }
    if (!gather(r, at + k, off + k, end - k, false)) return false;
    k = end;
  }
  return true;
}

// How a position of `positions` is out of the mapping, for the error.
void outside(SEXP positions, R_xlen_t k, R_xlen_t count) {
  char value[64];
  if (TYPEOF(positions) == REALSXP) {
    vm_describe_number(REAL_ELT(positions, k), value, sizeof value);
  } else {
    snprintf(value, sizeof value, "%d", INTEGER_ELT(positions, k));
  }
  vm_stopf("vortani_bounds_error",
           "`i[%.0f]` is %s, outside the mapping's positions 1 to %.0f.",
           (double)(k + 1), value, (double)count);
}

// The error of the `element`-th value of a read's answer, at `position` of
// the mapping, that cannot be read: a bus error struck it, or, when `held`
// is not negative, it lies past the end of the file, which holds `held`
// doubles.
void stop_lost(double element, double position, R_xlen_t held = -1) {
  char message[320];
  if (held >= 0) {
    snprintf(message, sizeof message,
             "`i[%.0f]` (position %.0f) cannot be read: it lies past the end "
             "of the file, which another process cut to %.0f doubles while it "
             "was mapped.",
             element, position, (double)held);
  } else {
    snprintf(message, sizeof message,
             "`i[%.0f]` (position %.0f) cannot be read: a bus error, where "
             "the file no longer backs the mapping (it was truncated, or its "
             "disk is full).",
             element, position);
  }
  vm_bus_error(message, position, element, -1,
               held >= 0 ? TRUE : NA_LOGICAL);
}

// The error of element `k` of `positions`, as stop_lost().
void bus_error(SEXP positions, R_xlen_t k, R_xlen_t held = -1) {
  double position = (double)k + 1;
  if (TYPEOF(positions) == REALSXP) {
    position = (double)(uint64_t)REAL_ELT(positions, k);
  } else if (TYPEOF(positions) == INTSXP) {
    position = INTEGER_ELT(positions, k);
  }
  stop_lost((double)k + 1, position, held);
}

// The first of the first `n` positions (NULL: every double) past `held`
// doubles, -1 when none is.
R_xlen_t first_past(SEXP positions, R_xlen_t n, R_xlen_t held) {
  if (TYPEOF(positions) == NILSXP) return held < n ? held : -1;
  double doubles[kPositionsPerChunk];
  int integers[kPositionsPerChunk];
  for (R_xlen_t from = 0; from < n; from += kPositionsPerChunk) {
    const R_xlen_t size =
        n - from < kPositionsPerChunk ? n - from : kPositionsPerChunk;
    if (TYPEOF(positions) == REALSXP) {
      const double *p = vm_real_region(positions, from, size, doubles);
      for (R_xlen_t k = 0; k < size; k++) {
        if (p[k] >= (double)held + 1) return from + k;
      }
    } else {
      const int *p = vm_integer_region(positions, from, size, integers);
      for (R_xlen_t k = 0; k < size; k++) {
        if (p[k] != NA_INTEGER && p[k] > held) return from + k;
      }
    }
  }
  return -1;
}

// After a read of the first `n` positions that began with the file holding
// `held` doubles: an error when the file was cut meanwhile below one of them.
void check_still_held(SEXP data, SEXP positions, R_xlen_t n, R_xlen_t held) {
  const R_xlen_t now = vm_backed(data);
  if (now < 0 || now >= held) return;
  const R_xlen_t k = first_past(positions, n, now);
  if (k >= 0) bus_error(positions, k, now);
}

// Reads the mapping behind `data` at `positions` (double or integer, NULL for
// every double). A position outside the mapping is an error, or, when
// `lenient`, makes the answer NULL, for the caller to resolve the index.
SEXP read(SEXP data, SEXP positions, bool lenient) {
  R_xlen_t count = 0;
  const double *base = vm_doubles(data, &count);
  const int type = TYPEOF(positions);
  if (type != REALSXP && type != INTSXP && type != NILSXP) {
    vm_stopf("vortani_argument_error",
             "vm_read() needs double or integer positions.");
  }
  const R_xlen_t n = type == NILSXP ? count : XLENGTH(positions);
  const R_xlen_t backed = vm_backed(data);
  const R_xlen_t held = backed >= 0 ? backed : count;
  if (held < count) {  // cut since it was mapped
    const R_xlen_t k = first_past(positions, n, held);
    if (k >= 0 && (type == NILSXP || first_past(positions, k + 1, count) < 0)) {
      bus_error(positions, k, held);
    }
  }
  Read r = {base, reinterpret_cast<const char *>(base), count, NULL, -1};
  SEXP out = R_NilValue;
  PROTECT_INDEX slot;
  PROTECT_WITH_INDEX(out, &slot);

  if (type == NILSXP) {
    REPROTECT(out = Rf_allocVector(REALSXP, n), slot);
    r.out = REAL(out);
    // From the first block that is not all in memory on, the kernel reads
    // ahead of the copy as it reads ahead for read(); a warm file takes no
    // hint.
    bool sequential = false;
    for (R_xlen_t from = 0; from < n && r.failed < 0; from += kBlockDoubles) {
      const R_xlen_t size = n - from < kBlockDoubles ? n - from : kBlockDoubles;
      if (!sequential && !vm_hint_resident(base + from, 8 * (size_t)size)) {
        sequential = vm_advise(base + from, 8 * (size_t)(n - from),
                              VM_ADVICE_SEQUENTIAL);
      }
      copy_run(&r, from, from, size);
    }
    if (sequential) vm_advise(base, 8 * (size_t)n, VM_ADVICE_NORMAL);
    if (r.failed >= 0) bus_error(positions, r.failed);
    check_still_held(data, positions, n, held);
    UNPROTECT(1);
    return out;
  }

  // Positions of a cold file are hinted ahead as they are read; the hints
  // take double positions that R has in memory.
  vm_hint hint;
  const double *p = type == REALSXP ? REAL_OR_NULL(positions) : NULL;
  double region[kPositionsPerChunk];
  vm_hint_start(&hint, const_cast<double *>(base), 8 * (size_t)count, p,
                p == NULL ? 0 : n);
  int64_t off[kPositionsPerChunk];
  int given[kPositionsPerChunk];
  const double last = (double)count;
  R_xlen_t bad = -1;
  for (R_xlen_t from = 0; from < n && r.failed < 0 && bad < 0;) {
    R_xlen_t to = from + kPositionsPerChunk < n ? from + kPositionsPerChunk : n;
    if (p != NULL) to = vm_hint_end_of(&hint, from, kPositionsPerChunk);
    const R_xlen_t size = to - from;
    bool na = false;
    if (type == REALSXP) {
      const double *chunk =
          p != NULL ? p + from : vm_real_region(positions, from, size, region);
      for (R_xlen_t k = 0; k < size; k++) {
        const double v = chunk[k];
        if (v != v) {
          off[k] = -1;
          na = true;
        } else if (vm_position_in(v, last)) {
          off[k] = (int64_t)v - 1;
        } else {
          bad = from + k;
          break;
        }
      }
    } else {
      INTEGER_GET_REGION(positions, from, size, given);
      for (R_xlen_t k = 0; k < size; k++) {
        const int v = given[k];
        if (v == NA_INTEGER) {
          off[k] = -1;
          na = true;
        } else if (v >= 1 && v <= count) {
          off[k] = (int64_t)v - 1;
        } else {
          bad = from + k;
          break;
        }
      }
    }
    if (bad >= 0) break;
    if (r.out == NULL) {  // the first chunk lies within the mapping
      REPROTECT(out = Rf_allocVector(REALSXP, n), slot);
      r.out = REAL(out);
    }
    if (p != NULL) vm_hint_before(&hint, from, to);
    read_chunk(&r, from, off, size, na);
    if (p != NULL) vm_hint_after(&hint);
    from = to;
  }
  vm_hint_stop(&hint);
  if (bad >= 0) {
    if (lenient) {
      UNPROTECT(1);
      return R_NilValue;
    }
    outside(positions, bad, count);
  }
  if (r.failed >= 0) bus_error(positions, r.failed);
  if (r.out == NULL) out = Rf_allocVector(REALSXP, 0);  // no positions
  check_still_held(data, positions, n, held);
  UNPROTECT(1);
  return out;
}

// How many of the first `n` elements of the logical `mask` are TRUE or NA.
R_xlen_t selected(SEXP mask, R_xlen_t n) {
  int given[kPositionsPerChunk];
  R_xlen_t count = 0;
  for (R_xlen_t from = 0; from < n; from += kPositionsPerChunk) {
    const R_xlen_t size =
        n - from < kPositionsPerChunk ? n - from : kPositionsPerChunk;
    LOGICAL_GET_REGION(mask, from, size, given);
    for (R_xlen_t k = 0; k < size; k++) count += given[k] != 0;
  }
  return count;
}

// Reads the mapping behind `data` at the positions that the logical `mask`
// selects, recycled over the mapping as base R recycles it: TRUE reads the
// double there, NA reads NA. NULL when the mask is longer than the mapping.
// The error of the first position that `mask` selects (recycled over
// `count` positions) at or past `held`, if any.
void check_mask_held(SEXP mask, R_xlen_t count, R_xlen_t held) {
  const R_xlen_t k = XLENGTH(mask);
  int given[kPositionsPerChunk];
  R_xlen_t element = 0;
  for (R_xlen_t p = 0; p < count;) {
    const R_xlen_t j = p % k;
    R_xlen_t size = k - j < kPositionsPerChunk ? k - j : kPositionsPerChunk;
    if (count - p < size) size = count - p;
    LOGICAL_GET_REGION(mask, j, size, given);
    for (R_xlen_t i = 0; i < size; i++) {
      if (given[i] == 0) continue;
      element++;
      if (given[i] != NA_LOGICAL && p + i >= held) {
        stop_lost((double)element, (double)(p + i) + 1, held);
      }
    }
    p += size;
  }
}

SEXP read_mask(SEXP data, SEXP mask) {
  R_xlen_t count = 0;
  const double *base = vm_doubles(data, &count);
  const R_xlen_t k = XLENGTH(mask);
  if (k > count) return R_NilValue;
  // A file cut since it was mapped reads zeros past its end.
  const R_xlen_t backed = vm_backed(data);
  const R_xlen_t held = backed >= 0 ? backed : count;
  if (held < count) check_mask_held(mask, count, held);
  // The answer's length: whole turns of the mask, then its start.
  const R_xlen_t n =
      k == 0 ? 0 : count / k * selected(mask, k) + selected(mask, count % k);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  Read r = {base, reinterpret_cast<const char *>(base), count, REAL(out), -1};
  int64_t off[kPositionsPerChunk];
  int given[kPositionsPerChunk];
  R_xlen_t at = 0;
  for (R_xlen_t p = 0; p < count && at < n;) {
    // A stretch of the mask from position p on, within one turn of it.
    const R_xlen_t j = p % k;
    R_xlen_t size = k - j < kPositionsPerChunk ? k - j : kPositionsPerChunk;
    if (count - p < size) size = count - p;
    LOGICAL_GET_REGION(mask, j, size, given);
    R_xlen_t m = 0;
    bool na = false;
    for (R_xlen_t i = 0; i < size; i++) {
      if (given[i] == 0) continue;
      const bool missing = given[i] == NA_LOGICAL;
      off[m++] = missing ? -1 : (int64_t)(p + i);
      na |= missing;
    }
    if (m > 0 && !read_chunk(&r, at, off, m, na)) {
      stop_lost((double)r.failed + 1, (double)off[r.failed - at] + 1);
    }
    at += m;
    p += size;
  }
  const R_xlen_t now = vm_backed(data);
  if (now >= 0 && now < held) check_mask_held(mask, count, now);
  UNPROTECT(1);
  return out;
}

// The error of the first of `size` doubles from offset `first` past `held`
// doubles, if any.
void check_stretch_held(R_xlen_t first, R_xlen_t size, R_xlen_t held) {
  if (held < 0 || first + size <= held) return;
  const R_xlen_t lost = held > first ? held : first;
  stop_lost((double)(lost - first) + 1, (double)lost + 1, held);
}

}  // namespace

SEXP vm_read(SEXP data, SEXP positions) { return read(data, positions, false); }

SEXP vm_read_block(SEXP data, SEXP from, SEXP count) {
  R_xlen_t n = 0;
  const double *base = vm_doubles(data, &n);
  const double start = Rf_isNumeric(from) && XLENGTH(from) == 1
                           ? Rf_asReal(from) : R_NaN;
  const double many = Rf_isNumeric(count) && XLENGTH(count) == 1
                          ? Rf_asReal(count) : R_NaN;
  if (!(start >= 1) || !(many >= 0) || !(start - 1 + many <= (double)n)) {
    vm_stopf("vortani_argument_error",
             "vm_read_block() needs a stretch of positions of the mapping.");
  }
  const R_xlen_t first = (R_xlen_t)start - 1;
  const R_xlen_t size = (R_xlen_t)many;
  check_stretch_held(first, size, vm_backed(data));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, size));
  Read r = {base, reinterpret_cast<const char *>(base), n, REAL(out), -1};
  if (size > 0 && !copy_run(&r, 0, first, size)) {
    stop_lost((double)r.failed + 1, (double)(first + r.failed) + 1);
  }
  check_stretch_held(first, size, vm_backed(data));
  UNPROTECT(1);
  return out;
}

SEXP vm_read_mask(SEXP data, SEXP mask) {
  if (TYPEOF(mask) != LGLSXP) {
    vm_stopf("vortani_argument_error", "vm_read_mask() needs a logical mask.");
  }
  return read_mask(data, mask);
}

SEXP vm_read_plain(SEXP data, SEXP i) {
  if (TYPEOF(i) != REALSXP && TYPEOF(i) != INTSXP && TYPEOF(i) != NILSXP) {
    return R_NilValue;
  }
  return read(data, i, true);
}
