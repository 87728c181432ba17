// `+`, `-`, `*` and `/` of two operands as long as a mapping, one of them a
// mapping (`m + m`, `m * x`), computed a block at a time into the answer:
// each mapping's block is read into a buffer of 512 KiB, so that nothing
// but the answer is as large as the operands. Each double is base R's: the
// same operation on the same two doubles, in the same order.

#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

// Doubles per block: 512 KiB, as a scan's.
const R_xlen_t kBlockDoubles = 65536;

enum { kPlus = 1, kMinus, kTimes, kDivide };

// One operand: a mapping (`data` set), or a double, integer or logical
// vector.
struct Operand {
  SEXP data;  // the mapping's external pointer, or R_NilValue
  SEXP values;
  double *buffer;  // a block, for a mapping's or an integer's values
};

// The first `count` doubles of a scan copied into `to`; the scan ends there.
struct Copy {
  double *to;
  R_xlen_t count;
};

bool copy(const double *x, R_xlen_t n, void *acc) {
  const Copy *c = static_cast<const Copy *>(acc);
  memcpy(c->to, x, sizeof(double) * (size_t)(n < c->count ? n : c->count));
  return false;
}

// The `count` doubles of `y` from `from` on, where they can be read.
const double *block_of(const Operand *y, R_xlen_t from, R_xlen_t count) {
  if (y->data != R_NilValue) {
    Copy c = {y->buffer, count};
    vm_scan_from(y->data, from, copy, &c);
    return y->buffer;
  }
  if (TYPEOF(y->values) == REALSXP) return REAL_RO(y->values) + from;
  // Integers and logicals as base R takes them: NA becomes NA_real_.
  const int *v =
      (TYPEOF(y->values) == INTSXP ? INTEGER_RO(y->values)
                                   : LOGICAL_RO(y->values)) + from;
  for (R_xlen_t k = 0; k < count; k++) {
    y->buffer[k] = v[k] == NA_INTEGER ? NA_REAL : (double)v[k];
  }
  return y->buffer;
}

// Where both operands are NaN, base R's answer is the first one's (NA stays
// NA, NaN stays NaN), as the processor gives it for `a + b`; the compiler may
// swap the operands of `+` and `*`, so a NaN first operand is taken as it is
// (quieted by adding 0).
template <int Op>
void compute(const double *a, const double *b, double *o, R_xlen_t n) {
  for (R_xlen_t k = 0; k < n; k++) {
    const double x = a[k];
    if (x != x) {
      o[k] = x + 0.0;
      continue;
    }
    switch (Op) {
      case kPlus: o[k] = x + b[k]; break;
      case kMinus: o[k] = x - b[k]; break;
      case kTimes: o[k] = x * b[k]; break;
      default: o[k] = x / b[k]; break;
    }
  }
}

// `y` as an operand of `n` doubles: a mapping's external pointer, or a
// double, integer or logical vector of length `n`.
Operand operand_of(SEXP y, R_xlen_t *n) {
  Operand out = {R_NilValue, y, NULL};
  if (TYPEOF(y) == EXTPTRSXP) {
    out.data = y;
    vm_doubles(y, n);
  } else if (TYPEOF(y) != REALSXP && TYPEOF(y) != INTSXP &&
             TYPEOF(y) != LGLSXP) {
    vm_stopf("vortani_argument_error",
             "vm_arithmetic() needs mappings or plain vectors.");
  }
  // Untouched, and so never in memory, for a double vector.
  out.buffer =
      reinterpret_cast<double *>(R_alloc(kBlockDoubles, sizeof(double)));
  return out;
}

}  // namespace

// `e1 op e2` where `op` is 1 to 4 for +, -, * and /, and each operand is a
// mapping's external pointer or a vector as long as the mapping.
SEXP vm_arithmetic(SEXP e1, SEXP e2, SEXP op) {
  if (TYPEOF(op) != INTSXP || XLENGTH(op) != 1 || INTEGER(op)[0] < kPlus ||
      INTEGER(op)[0] > kDivide) {
    vm_stopf("vortani_argument_error", "vm_arithmetic() needs an operator.");
  }
  R_xlen_t n1 = -1, n2 = -1;
  Operand a = operand_of(e1, &n1);
  Operand b = operand_of(e2, &n2);
  if (n1 < 0) n1 = XLENGTH(e1);
  if (n2 < 0) n2 = XLENGTH(e2);
  if (n1 != n2) {
    vm_stopf("vortani_argument_error",
             "vm_arithmetic() needs operands of one length, not %.0f and "
             "%.0f.",
             (double)n1, (double)n2);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n1));
  double *o = REAL(out);
  const int code = INTEGER(op)[0];
  for (R_xlen_t from = 0; from < n1; from += kBlockDoubles) {
    const R_xlen_t count =
        n1 - from < kBlockDoubles ? n1 - from : kBlockDoubles;
    const double *x = block_of(&a, from, count);
    const double *y = block_of(&b, from, count);
    switch (code) {
      case kPlus: compute<kPlus>(x, y, o + from, count); break;
      case kMinus: compute<kMinus>(x, y, o + from, count); break;
      case kTimes: compute<kTimes>(x, y, o + from, count); break;
      default: compute<kDivide>(x, y, o + from, count); break;
    }
  }
  UNPROTECT(1);
  return out;
}
