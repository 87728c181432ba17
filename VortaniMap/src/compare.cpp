// Comparisons of every double of a mapping with one number (`m > 0.5`,
// `0 == m`), read in blocks from the file straight into the logical answer.
// Each is base R's on the values: NA where either side is NA or NaN.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

enum { kEqual = 1, kNotEqual, kLess, kLessEqual, kGreaterEqual, kGreater };

struct Compare {
  int op;
  double value;
  int *out;  // the answer at the next block
};

template <int Op>
void compare(const double *x, R_xlen_t n, double v, int *out) {
  for (R_xlen_t k = 0; k < n; k++) {
    const double a = x[k];
    bool r;
    switch (Op) {
      case kEqual: r = a == v; break;
      case kNotEqual: r = a != v; break;
      case kLess: r = a < v; break;
      case kLessEqual: r = a <= v; break;
      case kGreaterEqual: r = a >= v; break;
      default: r = a > v; break;
    }
    // A NaN on either side makes the answer NA (`v` is not one here).
    out[k] = a != a ? NA_LOGICAL : (int)r;
  }
}

bool compare_block(const double *x, R_xlen_t n, void *acc) {
  Compare *c = static_cast<Compare *>(acc);
  switch (c->op) {
    case kEqual: compare<kEqual>(x, n, c->value, c->out); break;
    case kNotEqual: compare<kNotEqual>(x, n, c->value, c->out); break;
    case kLess: compare<kLess>(x, n, c->value, c->out); break;
    case kLessEqual: compare<kLessEqual>(x, n, c->value, c->out); break;
    case kGreaterEqual: compare<kGreaterEqual>(x, n, c->value, c->out); break;
    default: compare<kGreater>(x, n, c->value, c->out); break;
  }
  c->out += n;
  return true;
}

}  // namespace

// `x op value` for every double x of the mapping behind `data`, where `op` is
// 1 to 6 for ==, !=, <, <=, >= and >.
SEXP vm_compare(SEXP data, SEXP op, SEXP value) {
  if (TYPEOF(op) != INTSXP || XLENGTH(op) != 1 || INTEGER(op)[0] < kEqual ||
      INTEGER(op)[0] > kGreater || TYPEOF(value) != REALSXP ||
      XLENGTH(value) != 1) {
    vm_stopf("vortani_argument_error",
             "vm_compare() needs an operator and a double.");
  }
  const R_xlen_t n = vm_count(data);
  if (n < 0) {
    R_xlen_t open = 0;
    vm_doubles(data, &open);  // the error of a closed mapping
  }
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  const double v = REAL(value)[0];
  if (v != v) {
    int *o = LOGICAL(out);
    for (R_xlen_t k = 0; k < n; k++) o[k] = NA_LOGICAL;
  } else {
    Compare c = {INTEGER(op)[0], v, LOGICAL(out)};
    vm_scan(data, compare_block, &c);
  }
  UNPROTECT(1);
  return out;
}
