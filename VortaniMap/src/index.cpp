// Whether positions lie within a mapping: answered without allocating for
// map_is_positions(), so that the common write `x[i] <- value` with plain
// positive positions resolves its index in constant memory, and the refusal
// of a write's positions (vm_check_positions()) and of an index
// (vm_check_index()). They, and the reads, take the one check
// vm_position_within(). Each reads the positions a chunk at a time
// (vm_real_region()), so that a compact sequence is not expanded and a
// position outside is refused before the rest are looked at.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <math.h>

#include "state.h"
#include "vortanimap.h"

// Positions are converted to a signed 32-bit integer by a write.
static const double kMaxPosition = 2147483647.0;

// Positions per chunk.
static const R_xlen_t kChunk = 4096;

// TRUE when `positions` is a double vector of numbers from 1 to below one
// past the last double of the open mapping behind `data` (fractions are
// truncated by the read or write), none of them NA or NaN; FALSE otherwise,
// including for any other type, for a closed mapping and for a `data` that
// map_doubles() did not make. With `write` TRUE,
// the mapping must also be writable and the positions reachable by a write.
SEXP vm_within(SEXP positions, SEXP data, SEXP write) {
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
  const R_xlen_t n = XLENGTH(positions);
  double buf[kChunk];
  for (R_xlen_t from = 0; from < n; from += kChunk) {
    const R_xlen_t size = n - from < kChunk ? n - from : kChunk;
    const double *p = vm_real_region(positions, from, size, buf);
    for (R_xlen_t i = 0; i < size; i++) {
      if (!vm_position_within(p[i], last)) return Rf_ScalarLogical(FALSE);
    }
  }
  return Rf_ScalarLogical(TRUE);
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

void vm_check_positions(SEXP positions, int n, double bytes,
                        const char *name) {
  double count = -1;  // whole doubles in the mapping
  if (bytes >= 0) count = floor(bytes / 8);
  const double last = count >= 0 && count < kMaxPosition ? count : kMaxPosition;
  double buf[kChunk];
  for (int from = 0; from < n; from += kChunk) {
    const int size = n - from < kChunk ? n - from : (int)kChunk;
    const double *p = vm_real_region(positions, from, size, buf);
    for (int k = 0; k < size; k++) {
      if (vm_position_within(p[k], last)) continue;
      const int i = from + k;
      if (vm_position_within(p[k], kMaxPosition)) {
        past_end(name, i + 1, p[k], count, bytes);
      }
      char value[64];
      vm_describe_number(p[k], value, sizeof value);
      vm_stopf("vortani_argument_error",
               "`%s[%d]` must lie in 1 to 2147483647 after truncation toward "
               "zero, not %s.",
               name, i + 1, value);
    }
  }
}

// The check of an index `i` of the open mapping behind `data`, a double or
// integer vector, in map_positions(), in its one pass over `i`: the first
// element past the end is refused as a write's positions are. NA, NaN, zero
// and negative numbers pass, as index forms. TRUE when every element is a
// position as given (1 or more, not NA or NaN), for base R to resolve the
// others. With `write` TRUE, `i` holds the positions that an index resolved
// to, and the first that a write cannot reach is refused too.
SEXP vm_check_index(SEXP i, SEXP data, SEXP write) {
  const double count = (double)vm_count(data);
  const bool writing = Rf_asLogical(write) == TRUE;
  const R_xlen_t n = XLENGTH(i);
  const bool given_integers = TYPEOF(i) == INTSXP;
  int integer_buf[kChunk];
  double double_buf[kChunk];
  bool given = true;
  for (R_xlen_t from = 0; from < n; from += kChunk) {
    const R_xlen_t size = n - from < kChunk ? n - from : kChunk;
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
      if (p >= 1 && !vm_position_within(p, count)) {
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
