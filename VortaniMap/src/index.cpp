// What an index selects: whether positions lie within a mapping, answered
// without allocating, so that the common write `x[i] <- value` with plain
// positive positions resolves its index in constant memory.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

// TRUE when `positions` is a double vector of numbers from 1 to below
// `count + 1` (fractions are truncated by the read or write), none of them
// NA or NaN; FALSE otherwise, including for any other type.
SEXP vm_within(SEXP positions, SEXP count) {
  if (TYPEOF(positions) != REALSXP || TYPEOF(count) != REALSXP ||
      XLENGTH(count) != 1) {
    return Rf_ScalarLogical(FALSE);
  }
  const double end = REAL(count)[0] + 1;
  const double *p = REAL(positions);
  const R_xlen_t n = XLENGTH(positions);
  for (R_xlen_t i = 0; i < n; i++) {
    // A NaN fails both comparisons.
    if (!(p[i] >= 1 && p[i] < end)) return Rf_ScalarLogical(FALSE);
  }
  return Rf_ScalarLogical(TRUE);
}
