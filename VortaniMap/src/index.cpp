// Whether positions lie within a mapping, and the refusals of those that do
// not: vm_all_within() answers, without allocating, whether every position
// lies within, for map_is_positions() (so that the common write
// `x[i] <- value` with plain positive positions resolves its index in
// constant memory); vm_refuse_outside() refuses a write's positions, and
// vm_refuse_past_end() an index, at the first one outside (the latter also
// tells whether the index is its own positions). They, and the reads, take
// the one test of a position, vm_position_in(). Each reads the positions a
// chunk at a time (vm_real_region()), so that a compact sequence is not
// expanded and a position outside is refused before the rest are looked at.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <math.h>

#include "state.h"
#include "vortanimap.h"

// Positions are converted to a signed 32-bit integer by a write.
static const double kMaxPosition = 2147483647.0;

// The positions read at a time.
static const R_xlen_t kPositionsPerChunk = 4096;

// The first of the first `n` positions of the double vector `positions`
// that does not lie in 1 to `last`, -1 when they all do.
static R_xlen_t first_outside(SEXP positions, R_xlen_t n, double last) {
  double buf[kPositionsPerChunk];
  for (R_xlen_t from = 0; from < n; from += kPositionsPerChunk) {
    const R_xlen_t size =
        n - from < kPositionsPerChunk ? n - from : kPositionsPerChunk;
    const double *p = vm_real_region(positions, from, size, buf);
    for (R_xlen_t k = 0; k < size; k++) {
      if (!vm_position_in(p[k], last)) return from + k;
    }
  }
  return -1;
}

// TRUE when `positions` is a double vector of numbers from 1 to below one
// past the last double of the open mapping behind `data` (fractions are
// truncated by the read or write), none of them NA or NaN; FALSE otherwise,
// including for any other type, for a closed mapping and for a `data` that
// map_doubles() did not make. With `write` TRUE,
// the mapping must also be writable and the positions reachable by a write.
SEXP vm_all_within(SEXP positions, SEXP data, SEXP write) {
  const int *state = vm_state_of(data);
  if (TYPEOF(positions) != REALSXP || state == NULL) {
    return Rf_ScalarLogical(FALSE);
  }
  const R_xlen_t count = vm_count(data);
  if (count < 0) return Rf_ScalarLogical(FALSE);
  double last = (double)count;
  if (Rf_asLogical(write) == TRUE) {
    if (vm_state_readonly(state)) return Rf_ScalarLogical(FALSE);
    if (last > kMaxPosition) last = kMaxPosition;
  }
  const bool all = first_outside(positions, XLENGTH(positions), last) < 0;
  return Rf_ScalarLogical(all);
}

// The error of `name[k]`, `p`, past the end of a mapping of `count` doubles
// in `bytes` bytes.
[[noreturn]] static void past_end(const char *name, double k, double p,
                                  double count, double bytes) {
  char value[64];
  vm_describe_number(p, value, sizeof value);
  vm_stopf("vortani_bounds_error",
           "`%s[%.0f]` is %s, past the end of the mapping (%.0f doubles in "
           "%.15g bytes).",
           name, k, value, count, bytes);
}

void vm_refuse_outside(SEXP positions, int n, double bytes, const char *name) {
  double count = -1;  // whole doubles in the mapping
  if (bytes >= 0) count = floor(bytes / 8);
  const double last = count >= 0 && count < kMaxPosition ? count : kMaxPosition;
  const R_xlen_t i = first_outside(positions, n, last);
  if (i < 0) return;
  const double p = REAL_ELT(positions, i);
  if (vm_position_in(p, kMaxPosition)) {
    past_end(name, (double)i + 1, p, count, bytes);
  }
  char value[64];
  vm_describe_number(p, value, sizeof value);
  vm_stopf("vortani_argument_error",
           "`%s[%.0f]` must lie in 1 to 2147483647 after truncation toward "
           "zero, not %s.",
           name, (double)i + 1, value);
}

// Refuses an index `i` of the open mapping behind `data`, a double or
// integer vector, in map_positions(), in its one pass over `i`: the first
// element past the end is refused as a write's positions are. NA, NaN, zero
// and negative numbers pass, as index forms. Returns TRUE when every element
// is a position as given (1 or more, not NA or NaN), for base R to resolve
// the others. With `write` TRUE, `i` holds the positions that an index
// resolved to, and the first that a write cannot reach is refused too.
SEXP vm_refuse_past_end(SEXP i, SEXP data, SEXP write) {
  const double count = (double)vm_count(data);
  const bool writing = Rf_asLogical(write) == TRUE;
  const R_xlen_t n = XLENGTH(i);
  const bool given_integers = TYPEOF(i) == INTSXP;
  int integer_buf[kPositionsPerChunk];
  double double_buf[kPositionsPerChunk];
  bool given = true;
  for (R_xlen_t from = 0; from < n; from += kPositionsPerChunk) {
    const R_xlen_t size =
        n - from < kPositionsPerChunk ? n - from : kPositionsPerChunk;
    const int *integers =
        given_integers ? vm_integer_region(i, from, size, integer_buf) : NULL;
    const double *doubles =
        given_integers ? NULL : vm_real_region(i, from, size, double_buf);
    for (R_xlen_t j = 0; j < size; j++) {
      if (integers != NULL && integers[j] == NA_INTEGER) {
        given = false;
        continue;
      }
      const double p = integers != NULL ? integers[j] : doubles[j];
      const R_xlen_t k = from + j;
      if (!(p >= 1)) given = false;  // NaN too
      if (p >= 1 && !vm_position_in(p, count)) {
        past_end("i", (double)(k + 1), p, count, count * 8);
      }
      if (writing && p >= kMaxPosition + 1) {
        char value[64];
        vm_describe_number(p, value, sizeof value);
        vm_stopf("vortani_bounds_error",
                 "`i` selects position %s (element %.0f of the write): writes "
                 "reach positions up to 2147483647 only.",
                 value, (double)(k + 1));
      }
    }
  }
  return Rf_ScalarLogical(given);
}
