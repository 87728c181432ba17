// Summaries of a mapping that read its file in place: sum, product, extremes,
// truth values, NA, the position of the extremes and the mean.
//
// Each reads the doubles once (the mean twice or three times) in blocks, in
// order, without copying them, and computes what base R computes over the
// same values in the same order: sums and products in long double, the
// extremes with NA taking precedence over NaN, the mean with its second pass.
// The blocks are read under the bus error guard; between two blocks R may
// take an interrupt.

#include <float.h>
#include <limits.h>
#include <stdint.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"
#include "vortanimap/fault.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Whether `v` is NA or NaN. R's ISNAN() is a function call in C++, too slow
// for a loop that adds a double in a few cycles.
inline bool is_nan(double v) { return v != v; }

// Doubles per block: 512 KiB, small enough to take interrupts at once.
const R_xlen_t kBlock = 65536;

// Reads the doubles x[0] .. x[n - 1] of one block into `acc`; returns false
// when the rest of the file cannot change the answer.
typedef bool (*Visit)(const double *x, R_xlen_t n, void *acc);

// Tells the kernel that the block starting at `x` is wanted soon, so that a
// file which is not in memory is read ahead of the scan.
void prefetch(const double *x, R_xlen_t n) {
#if defined(MADV_WILLNEED)
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  char *first = const_cast<char *>(reinterpret_cast<const char *>(x));
  char *start = first - ((uintptr_t)first & (page - 1));  // its page
  madvise(start, (size_t)(first + 8 * n - start), MADV_WILLNEED);
#else
  (void)x;
  (void)n;
#endif
}

// Visits every double of the mapping behind `data`, block after block.
// Returns the number of doubles; raises an R error when a bus error ends the
// scan (the file was truncated under the mapping).
R_xlen_t scan(SEXP data, Visit visit, void *acc) {
  R_xlen_t n = 0;
  const double *base = vm_doubles(data, &n);
  for (R_xlen_t from = 0; from < n; from += kBlock) {
    const R_xlen_t count = n - from < kBlock ? n - from : kBlock;
    if (from + count < n) {
      const R_xlen_t next = n - from - count;
      prefetch(base + from + count, next < kBlock ? next : kBlock);
    }
    bool more = true;
    bool faulted = false;
    vm_fault_jump jump;
    vm_fault_arm(base, 8 * (size_t)n);
    if (VM_FAULT_SETJMP(jump) == 0) {
      vm_fault_watch(&jump);
      more = visit(base + from, count, acc);
    } else {
      faulted = true;
    }
    vm_fault_disarm();
    if (faulted) {
      Rf_errorcall(R_NilValue,
                   "The doubles from position %.0f to %.0f cannot be read: a "
                   "bus error, where the file no longer backs the mapping (it "
                   "was truncated, or its disk is full).",
                   (double)from + 1, (double)(from + count));
    }
    if (!more) break;
    R_CheckUserInterrupt();
  }
  return n;
}

bool flag_of(SEXP x, const char *name) {
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
    Rf_errorcall(R_NilValue, "`%s` must be TRUE or FALSE.", name);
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

// The smallest and largest value, as base R's min() and max() find them: the
// first of equal values; an NA, else the last NaN, when NaN are kept.
struct Extremes {
  double lo, hi;
  bool updated;
  int drop;  // 0 keeps NA and NaN, 1 drops them, 2 keeps finite values only
};

bool extend(const double *x, R_xlen_t n, void *acc) {
  Extremes *a = static_cast<Extremes *>(acc);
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

bool locate(const double *x, R_xlen_t n, void *acc) {
  Which *a = static_cast<Which *>(acc);
  for (R_xlen_t k = 0; k < n; k++) {
    const double v = x[k];
    if (is_nan(v)) continue;
    if (a->at == -1 || (a->max ? v > a->s : v < a->s)) {
      a->s = v;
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
  scan(data, add, &acc);
  return Rf_ScalarReal(rounded(acc.s));
}

SEXP vm_prod(SEXP data, SEXP narm) {
  Sum acc = {1.0, flag_of(narm, "na.rm")};
  scan(data, multiply, &acc);
  return Rf_ScalarReal(rounded(acc.s));
}

SEXP vm_extremes(SEXP data, SEXP drop) {
  if (TYPEOF(drop) != INTSXP || XLENGTH(drop) != 1 || INTEGER(drop)[0] < 0 ||
      INTEGER(drop)[0] > 2) {
    Rf_errorcall(R_NilValue, "`drop` must be 0L, 1L or 2L.");
  }
  Extremes acc = {0.0, 0.0, false, INTEGER(drop)[0]};
  scan(data, extend, &acc);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, acc.updated ? 2 : 0));
  if (acc.updated) {
    REAL(out)[0] = acc.lo;
    REAL(out)[1] = acc.hi;
  }
  UNPROTECT(1);
  return out;
}

SEXP vm_truth(SEXP data, SEXP all) {
  Truth acc = {false, false, false, flag_of(all, "all")};
  scan(data, judge, &acc);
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
  scan(data, find_na, &found);
  return Rf_ScalarLogical(found);
}

SEXP vm_which(SEXP data, SEXP max) {
  Which acc = {0.0, -1, 0, flag_of(max, "max")};
  scan(data, locate, &acc);
  if (acc.at == -1) return Rf_allocVector(INTSXP, 0);
  if (acc.at + 1 > INT_MAX) return Rf_ScalarReal((double)acc.at + 1);
  return Rf_ScalarInteger((int)(acc.at + 1));
}

SEXP vm_mean(SEXP data, SEXP narm) {
  Mean acc = {0.0, 0, 0.0, flag_of(narm, "na.rm")};
  scan(data, mean_sum, &acc);
  long double s = acc.s;
  const bool finite_s = R_FINITE((double)s);
  if (finite_s) {
    s /= acc.n;
  } else {
    // The sum overflowed, or holds Inf or NaN: add the shares instead.
    acc.s = 0.0;
    scan(data, mean_shares, &acc);
    s = acc.s;
  }
  if (R_FINITE((double)s)) {
    acc.m = s;
    acc.s = 0.0;
    scan(data, finite_s ? mean_differences : mean_difference_shares, &acc);
    s += finite_s ? acc.s / acc.n : acc.s;
  }
  return Rf_ScalarReal((double)s);
}
