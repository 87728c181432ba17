// Summaries of a mapping that read its file in place: sum, product, extremes,
// truth values, NA, the position of the extremes and the mean.
//
// Each reads the doubles once (the mean twice or three times) in blocks, in
// order, without copying them, and computes what base R computes over the
// same values in the same order: sums and products in long double, the
// extremes with NA taking precedence over NaN, the mean with its second pass.
// The blocks are read by vm_scan() (scan.cpp).

#include <float.h>
#include <limits.h>
#include <stdint.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"


namespace {

// Whether `v` is NA or NaN. R's ISNAN() is a function call in C++, too slow
// for a loop that adds a double in a few cycles.
inline bool is_nan(double v) { return v != v; }

bool flag_of(SEXP x, const char *name) {
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
    vm_stopf("vortani_argument_error", "`%s` must be TRUE or FALSE.", name);
  }
  return LOGICAL(x)[0] == TRUE;
}

// A long double sum or product as base R rounds it to a double.
double rounded(long double s) {
  if (s > DBL_MAX) return R_PosInf;
  if (s < -DBL_MAX) return R_NegInf;
  return (double)s;
}

// An NA or NaN added to (or multiplied into) a long double. Which of two NaN
// the sum keeps depends on how the double reaches the FPU: loaded into a
// register, a signalling NaN (NA's bits) is made quiet first and the NaN with
// the larger significand wins, so NA beats R's NaN. Base R's sums load it so;
// taking both operands as long doubles here does the same whatever code the
// compiler makes of the loops.
__attribute__((noinline)) long double nan_add(long double s, long double v) {
  return s + v;
}

__attribute__((noinline)) long double nan_multiply(long double s,
                                                   long double v) {
  return s * v;
}

struct Sum {
  long double s;
  bool narm;
};

bool add(const double *x, R_xlen_t n, void *acc) {
  Sum *a = static_cast<Sum *>(acc);
  long double s = a->s;
  for (R_xlen_t k = 0; k < n; k++) {
    if (!is_nan(x[k])) {
      s += x[k];
    } else if (!a->narm) {
      s = nan_add(s, x[k]);
    }
  }
  a->s = s;
  return true;
}

bool multiply(const double *x, R_xlen_t n, void *acc) {
  Sum *a = static_cast<Sum *>(acc);
  long double s = a->s;
  for (R_xlen_t k = 0; k < n; k++) {
    if (!is_nan(x[k])) {
      s *= x[k];
    } else if (!a->narm) {
      s = nan_multiply(s, x[k]);
    }
  }
  a->s = s;
  return true;
}

// The smallest (or, with Max, the largest) of x[0 .. n - 1] that is not NA
// or NaN, `start` when none is smaller (larger); `*nan` tells whether any was
// NA or NaN. Four lanes without branches, which the compiler keeps in
// registers: a NaN fails every comparison and so never wins. Of equal values
// a lane may keep a later one; only 0 and -0 tell them apart.
template <bool Max>
inline double better(double v, double s) {
  return Max ? (v > s ? v : s) : (v < s ? v : s);
}

template <bool Max>
double extreme(const double *x, R_xlen_t n, double start, bool *nan) {
  double s0 = start, s1 = start, s2 = start, s3 = start;
  bool odd = false;
  R_xlen_t k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 = better<Max>(x[k], s0);
    s1 = better<Max>(x[k + 1], s1);
    s2 = better<Max>(x[k + 2], s2);
    s3 = better<Max>(x[k + 3], s3);
    odd |= is_nan(x[k]) | is_nan(x[k + 1]) | is_nan(x[k + 2]) |
           is_nan(x[k + 3]);
  }
  for (; k < n; k++) {
    s0 = better<Max>(x[k], s0);
    odd |= is_nan(x[k]);
  }
  *nan = odd;
  return better<Max>(better<Max>(s1, s0), better<Max>(s3, s2));
}

// The first of x[0 .. n - 1] equal to `v`, -1 when none is.
R_xlen_t first_equal(const double *x, R_xlen_t n, double v) {
  for (R_xlen_t k = 0; k < n; k++) {
    if (x[k] == v) return k;
  }
  return -1;
}

// The smallest and largest value, as base R's min() and max() find them: the
// first of equal values; an NA, else the last NaN, when NaN are kept.
struct Extremes {
  double lo, hi;
  bool updated;
  int drop;   // 0 keeps NA and NaN, 1 drops them, 2 keeps finite values only
  int which;  // 0 the smallest, 1 the largest, 2 both
};

// One block in order, value by value, as base R does: for blocks that hold
// NA or NaN, and for finite values only.
void extend_in_order(const double *x, R_xlen_t n, Extremes *a) {
  for (R_xlen_t k = 0; k < n; k++) {
    const double v = x[k];
    if (is_nan(v)) {
      if (a->drop != 0) continue;
      if (!R_IsNA(a->lo)) a->lo = v;  // an NA stays: it trumps every NaN
      if (!R_IsNA(a->hi)) a->hi = v;
      a->updated = true;
    } else if (a->drop == 2 && !R_FINITE(v)) {
      continue;
    } else {
      // Never true once an NA or NaN has been kept.
      if (!a->updated || v < a->lo) a->lo = v;
      if (!a->updated || v > a->hi) a->hi = v;
      a->updated = true;
    }
  }
}

// A block without NA and NaN takes one branch-free pass per extreme asked
// for; its zero extreme is the block's first zero, whose sign base R keeps.
bool extend(const double *x, R_xlen_t n, void *acc) {
  Extremes *a = static_cast<Extremes *>(acc);
  bool nan = false, nan_hi = false;
  double lo = 0, hi = 0;
  if (a->drop != 2 && a->which != 1) lo = extreme<false>(x, n, R_PosInf, &nan);
  if (a->drop != 2 && a->which != 0) hi = extreme<true>(x, n, R_NegInf, &nan_hi);
  if (a->drop == 2 || nan || nan_hi || n == 0) {
    extend_in_order(x, n, a);
    return true;
  }
  // Never true once an NA or NaN has been kept.
  if (a->which != 1) {
    if (lo == 0) lo = x[first_equal(x, n, 0)];
    if (!a->updated || lo < a->lo) a->lo = lo;
  }
  if (a->which != 0) {
    if (hi == 0) hi = x[first_equal(x, n, 0)];
    if (!a->updated || hi > a->hi) a->hi = hi;
  }
  a->updated = true;
  return true;
}

struct Truth {
  bool any_true, any_false, any_na;
  bool all;  // all(), which a FALSE decides; else any(), which a TRUE decides
};

bool judge(const double *x, R_xlen_t n, void *acc) {
  Truth *a = static_cast<Truth *>(acc);
  for (R_xlen_t k = 0; k < n; k++) {
    if (is_nan(x[k])) {
      a->any_na = true;
    } else if (x[k] != 0) {
      a->any_true = true;
    } else {
      a->any_false = true;
    }
  }
  return a->all ? !a->any_false : !a->any_true;
}

// Stops at the first NA or NaN. A plain loop, as base R's: looking at 64
// doubles at a time without a branch (which R's flags for GCC leave as
// scalar code), anyNA() of a warm 256 MiB file took 1.4 times as long.
bool find_na(const double *x, R_xlen_t n, void *acc) {
  bool *found = static_cast<bool *>(acc);
  for (R_xlen_t k = 0; k < n; k++) {
    if (is_nan(x[k])) {
      *found = true;
      return false;
    }
  }
  return true;
}

// The first position of the smallest (or largest) value that is not NA/NaN.
struct Which {
  double s;
  R_xlen_t at;    // -1 until a value is seen
  R_xlen_t seen;  // doubles of the blocks before this one
  bool max;
};

// Each block's extreme in one branch-free pass; only a block that holds a
// new extreme is looked at again, for the first position of it.
bool locate(const double *x, R_xlen_t n, void *acc) {
  Which *a = static_cast<Which *>(acc);
  bool nan = false;
  const double s = a->max ? extreme<true>(x, n, R_NegInf, &nan)
                          : extreme<false>(x, n, R_PosInf, &nan);
  if (a->at == -1 || (a->max ? s > a->s : s < a->s)) {
    // -1 when the block holds nothing but NA and NaN.
    const R_xlen_t k = first_equal(x, n, s);
    if (k >= 0) {
      a->s = s;
      a->at = a->seen + k;
    }
  }
  a->seen += n;
  return true;
}

// The passes of the mean: the sum and count of the values, the sum of their
// shares (the values divided by the count, should the sum overflow), and the
// sum of their differences from the first estimate, whole or as shares.
struct Mean {
  long double s;
  R_xlen_t n;
  long double m;  // the estimate the differences are taken from
  bool narm;
};

bool mean_sum(const double *x, R_xlen_t n, void *acc) {
  Mean *a = static_cast<Mean *>(acc);
  long double s = a->s;
  R_xlen_t count = a->n;
  for (R_xlen_t k = 0; k < n; k++) {
    if (!is_nan(x[k])) {
      s += x[k];
    } else if (!a->narm) {
      s = nan_add(s, x[k]);
    } else {
      continue;
    }
    count++;
  }
  a->s = s;
  a->n = count;
  return true;
}

bool mean_shares(const double *x, R_xlen_t n, void *acc) {
  Mean *a = static_cast<Mean *>(acc);
  const double count = (double)a->n;
  long double s = a->s;
  for (R_xlen_t k = 0; k < n; k++) {
    if (a->narm && is_nan(x[k])) continue;
    s += x[k] / count;  // a double divided by the count, as base R does
  }
  a->s = s;
  return true;
}

bool mean_differences(const double *x, R_xlen_t n, void *acc) {
  Mean *a = static_cast<Mean *>(acc);
  const long double m = a->m;
  long double s = a->s;
  for (R_xlen_t k = 0; k < n; k++) {
    if (a->narm && is_nan(x[k])) continue;
    s += (x[k] - m);
  }
  a->s = s;
  return true;
}

bool mean_difference_shares(const double *x, R_xlen_t n, void *acc) {
  Mean *a = static_cast<Mean *>(acc);
  const R_xlen_t count = a->n;
  const long double m = a->m;
  long double s = a->s;
  for (R_xlen_t k = 0; k < n; k++) {
    if (a->narm && is_nan(x[k])) continue;
    s += (x[k] - m) / count;
  }
  a->s = s;
  return true;
}

}  // namespace

SEXP vm_sum(SEXP data, SEXP narm) {
  Sum acc = {0.0, flag_of(narm, "na.rm")};
  vm_scan(data, add, &acc);
  return Rf_ScalarReal(rounded(acc.s));
}

SEXP vm_prod(SEXP data, SEXP narm) {
  Sum acc = {1.0, flag_of(narm, "na.rm")};
  vm_scan(data, multiply, &acc);
  return Rf_ScalarReal(rounded(acc.s));
}

SEXP vm_extremes(SEXP data, SEXP drop, SEXP which) {
  if (TYPEOF(drop) != INTSXP || XLENGTH(drop) != 1 || INTEGER(drop)[0] < 0 ||
      INTEGER(drop)[0] > 2) {
    vm_stopf("vortani_argument_error", "`drop` must be 0L, 1L or 2L.");
  }
  if (TYPEOF(which) != INTSXP || XLENGTH(which) != 1 ||
      INTEGER(which)[0] < 0 || INTEGER(which)[0] > 2) {
    vm_stopf("vortani_argument_error", "`which` must be 0L, 1L or 2L.");
  }
  Extremes acc = {0.0, 0.0, false, INTEGER(drop)[0], INTEGER(which)[0]};
  vm_scan(data, extend, &acc);
  // The smallest, the largest, or both; none when no value counted.
  const R_xlen_t size = !acc.updated ? 0 : acc.which == 2 ? 2 : 1;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, size));
  if (size == 2) {
    REAL(out)[0] = acc.lo;
    REAL(out)[1] = acc.hi;
  } else if (size == 1) {
    REAL(out)[0] = acc.which == 0 ? acc.lo : acc.hi;
  }
  UNPROTECT(1);
  return out;
}

SEXP vm_truth(SEXP data, SEXP all) {
  Truth acc = {false, false, false, flag_of(all, "all")};
  vm_scan(data, judge, &acc);
  // One double that any() or all() judges as they judge every value.
  double value;
  if (acc.all) {
    value = acc.any_false ? 0 : acc.any_na ? NA_REAL : 1;
  } else {
    value = acc.any_true ? 1 : acc.any_na ? NA_REAL : 0;
  }
  return Rf_ScalarReal(value);
}

SEXP vm_any_na(SEXP data) {
  bool found = false;
  vm_scan(data, find_na, &found);
  return Rf_ScalarLogical(found);
}

SEXP vm_which(SEXP data, SEXP max) {
  Which acc = {0.0, -1, 0, flag_of(max, "max")};
  vm_scan(data, locate, &acc);
  if (acc.at == -1) return Rf_allocVector(INTSXP, 0);
  if (acc.at + 1 > INT_MAX) return Rf_ScalarReal((double)acc.at + 1);
  return Rf_ScalarInteger((int)(acc.at + 1));
}

SEXP vm_mean(SEXP data, SEXP narm) {
  Mean acc = {0.0, 0, 0.0, flag_of(narm, "na.rm")};
  vm_scan(data, mean_sum, &acc);
  long double s = acc.s;
  const bool finite_s = R_FINITE((double)s);
  if (finite_s) {
    s /= acc.n;
  } else {
    // The sum overflowed, or holds Inf or NaN: add the shares instead.
    acc.s = 0.0;
    vm_scan(data, mean_shares, &acc);
    s = acc.s;
  }
  if (R_FINITE((double)s)) {
    acc.m = s;
    acc.s = 0.0;
    vm_scan(data, finite_s ? mean_differences : mean_difference_shares, &acc);
    s += finite_s ? acc.s / acc.n : acc.s;
  }
  return Rf_ScalarReal((double)s);
}
