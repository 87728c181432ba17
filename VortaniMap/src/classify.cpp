// is.na(), is.nan(), is.finite() and is.infinite() of every double of a
// mapping, read in blocks from the file straight into the logical answer, as
// base R tells them: is.na() TRUE for NA and NaN, is.nan() for NaN but not
// NA, is.finite() for neither NA, NaN nor an infinity, is.infinite() for the
// infinities.

#include <float.h>
#include <math.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

enum { kNa = 1, kNaN, kFinite, kInfinite };

template <int Kind>
bool classify(const double *x, R_xlen_t n, void *acc) {
  int **out = static_cast<int **>(acc);
  int *o = *out;
  for (R_xlen_t k = 0; k < n; k++) {
    const double v = x[k];
    switch (Kind) {
      case kNa: o[k] = v != v; break;
      // R_IsNA() is a call: taken for NA and NaN alone.
      case kNaN: o[k] = v != v && !R_IsNA(v); break;
      case kFinite: o[k] = fabs(v) <= DBL_MAX; break;
      default: o[k] = fabs(v) > DBL_MAX; break;
    }
  }
  *out += n;
  return true;
}

}  // namespace

// The test `kind` (1 to 4: is.na, is.nan, is.finite, is.infinite) of every
// double of the mapping behind `data`.
SEXP vm_classify(SEXP data, SEXP kind) {
  if (TYPEOF(kind) != INTSXP || XLENGTH(kind) != 1 || INTEGER(kind)[0] < kNa ||
      INTEGER(kind)[0] > kInfinite) {
    vm_stopf("vortani_argument_error", "vm_classify() needs a kind, 1 to 4.");
  }
  const R_xlen_t n = vm_count(data);
  if (n < 0) {
    R_xlen_t open = 0;
    vm_doubles(data, &open);  // the error of a closed mapping
  }
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  int *o = LOGICAL(out);
  switch (INTEGER(kind)[0]) {
    case kNa: vm_scan(data, classify<kNa>, &o); break;
    case kNaN: vm_scan(data, classify<kNaN>, &o); break;
    case kFinite: vm_scan(data, classify<kFinite>, &o); break;
    default: vm_scan(data, classify<kInfinite>, &o); break;
  }
  UNPROTECT(1);
  return out;
}
