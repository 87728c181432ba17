// The column and row sums and means of a mapping with dimensions, read in
// blocks in place, as base R's colSums(), colMeans(), rowSums() and
// rowMeans() compute them.
//
// Base R adds each column in long double, in order, and divides the sum by
// the count of values it added; row sums add column after column into a
// long double per row. Of NA and NaN the first one added stays in a sum (the
// processor keeps a NaN that the sum holds over one it adds from memory),
// unlike sum()'s, where NA wins. Here the blocks of vm_scan() (scan.cpp) are taken
// through the same additions in the same order, so the answers are base R's
// bit for bit; the memory beside the answer is a long double (and a count)
// per row for the row sums, nothing for the column sums.

#define R_NO_REMAP
#include <memory>
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

inline bool is_nan(double v) { return v != v; }

// An NA or NaN `v` added to the sum `s`: a sum that is NaN already stays as
// it is, else it becomes `v`, made quiet as the processor makes it.
inline long double nan_add(long double s, double v) {
  return s != s ? s : (long double)v;
}

// A pass over a matrix of `n` rows: where the next double lies in it.
struct Columns {
  R_xlen_t n;
  R_xlen_t row;     // of the next double
  R_xlen_t column;  // of the next double
  long double sum;  // of the column so far
  R_xlen_t count;   // values added to it
  bool narm, mean;
  double *out;
};

// Doubles added without a look at each: a stretch whose sum turns NaN is
// added again value by value.
const R_xlen_t kStretchDoubles = 1024;

// The sum `s` with x[0 .. n - 1] added, NA and NaN kept as base R keeps them.
long double add_kept(const double *x, R_xlen_t n, long double s) {
  for (R_xlen_t from = 0; from < n && s == s; from += kStretchDoubles) {
    const R_xlen_t to = n - from < kStretchDoubles ? n : from + kStretchDoubles;
    long double t = s;
    for (R_xlen_t k = from; k < to; k++) t += x[k];
    if (t != t) {
      t = s;
      for (R_xlen_t k = from; k < to; k++) {
        t = is_nan(x[k]) ? nan_add(t, x[k]) : t + x[k];
      }
    }
    s = t;
  }
  return s;  // a sum that is NaN stays as it is
}

bool add_columns(const double *x, R_xlen_t size, void *acc) {
  Columns *a = static_cast<Columns *>(acc);
  R_xlen_t k = 0;
  while (k < size) {
    const R_xlen_t take = a->n - a->row < size - k ? a->n - a->row : size - k;
    long double s = a->sum;
    R_xlen_t count = a->count;
    if (!a->narm) {
      s = add_kept(x + k, take, s);
      count += take;
      k += take;
    } else {
      for (R_xlen_t e = k + take; k < e; k++) {
        if (!is_nan(x[k])) {
          s += x[k];
          count++;
        }
      }
    }
    a->sum = s;
    a->count = count;
    a->row += take;
    if (a->row == a->n) {
      if (a->mean) s /= count;  // NaN for no values
      a->out[a->column++] = (double)s;
      a->row = 0;
      a->sum = 0.0;
      a->count = 0;
    }
  }
  return true;
}

struct Rows {
  R_xlen_t n;
  R_xlen_t row;  // of the next double
  long double *sums;
  int *counts;  // for the means without NA and NaN only
  bool narm;
};

bool add_rows(const double *x, R_xlen_t size, void *acc) {
  Rows *a = static_cast<Rows *>(acc);
  R_xlen_t k = 0;
  while (k < size) {
    const R_xlen_t take = a->n - a->row < size - k ? a->n - a->row : size - k;
    long double *s = a->sums + a->row;
    const double *v = x + k;
    if (!a->narm) {
      for (R_xlen_t i = 0; i < take; i++) {
        if (!is_nan(v[i])) {
          s[i] += v[i];
        } else {
          s[i] = nan_add(s[i], v[i]);
        }
      }
    } else if (a->counts == NULL) {
      for (R_xlen_t i = 0; i < take; i++) {
        if (!is_nan(v[i])) s[i] += v[i];
      }
    } else {
      int *c = a->counts + a->row;
      for (R_xlen_t i = 0; i < take; i++) {
        if (!is_nan(v[i])) {
          s[i] += v[i];
          c[i]++;
        }
      }
    }
    k += take;
    a->row += take;
    if (a->row == a->n) a->row = 0;
  }
  return true;
}

}  // namespace

// colSums (what = 0), colMeans (1), rowSums (2) or rowMeans (3) of the
// mapping behind `data` seen as a matrix of `nrow` rows.
SEXP vm_margins(SEXP data, SEXP nrow, SEXP what, SEXP narm) {
  const R_xlen_t count = vm_count(data);
  const double rows = Rf_asReal(nrow);
  if (count < 1 || !(rows >= 1) || rows != (double)(R_xlen_t)rows ||
      count % (R_xlen_t)rows != 0) {
    vm_stopf("vortani_argument_error",
             "`nrow` must be a whole number that divides the mapping's "
             "doubles.");
  }
  const int op = Rf_asInteger(what);
  if (op < 0 || op > 3) {
    vm_stopf("vortani_argument_error", "`what` must be 0L, 1L, 2L or 3L.");
  }
  if (TYPEOF(narm) != LGLSXP || XLENGTH(narm) != 1 ||
      LOGICAL(narm)[0] == NA_LOGICAL) {
    vm_stopf("vortani_argument_error", "`na.rm` must be TRUE or FALSE.");
  }
  const bool drop = LOGICAL(narm)[0] == TRUE;
  const R_xlen_t n = (R_xlen_t)rows, p = count / n;
  if (op < 2) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, p));
    Columns acc = {n, 0, 0, 0.0, 0, drop, op == 1, REAL(out)};
    vm_scan(data, add_columns, &acc);
    UNPROTECT(1);
    return out;
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  // R_alloc()'s memory is R's, released when this call ends, by an error too.
  // It is aligned for a double only: the sums start at the first address
  // within it that is aligned for a long double.
  const size_t bytes = (size_t)n * sizeof(long double);
  size_t space = bytes + alignof(long double);
  void *at = R_alloc(space, 1);
  long double *sums = static_cast<long double *>(
      std::align(alignof(long double), bytes, at, space));
  for (R_xlen_t i = 0; i < n; i++) sums[i] = 0.0;
  int *counts = NULL;
  if (drop && op == 3) {
    counts = reinterpret_cast<int *>(R_alloc(n, sizeof(int)));
    for (R_xlen_t i = 0; i < n; i++) counts[i] = 0;
  }
  Rows acc = {n, 0, sums, counts, drop};
  vm_scan(data, add_rows, &acc);
  double *o = REAL(out);
  for (R_xlen_t i = 0; i < n; i++) {
    long double s = sums[i];
    if (op == 3) {
      if (counts != NULL) {
        s /= counts[i];
      } else {
        s /= p;
      }
    }
    o[i] = (double)s;
  }
  UNPROTECT(1);
  return out;
}
