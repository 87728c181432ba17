// What an index selects: whether positions lie within a mapping, answered
// without allocating, so that the common write `x[i] <- value` with plain
// positive positions resolves its index in constant memory.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

// TRUE when `positions` is a double vector of numbers from 1 to below one
// past the last double of the open mapping behind `data` (fractions are
// truncated by the read or write), none of them NA or NaN; FALSE otherwise,
// including for any other type and for a closed mapping.
SEXP vm_within(SEXP positions, SEXP data) {
  const R_xlen_t count = vm_count(data);
  if (TYPEOF(positions) != REALSXP || count < 0) return Rf_ScalarLogical(FALSE);
  const double end = (double)count + 1;
  const double *p = REAL(positions);
  const R_xlen_t n = XLENGTH(positions);
  for (R_xlen_t i = 0; i < n; i++) {
    // A NaN fails both comparisons.
    if (!(p[i] >= 1 && p[i] < end)) return Rf_ScalarLogical(FALSE);
  }
  return Rf_ScalarLogical(TRUE);
}
