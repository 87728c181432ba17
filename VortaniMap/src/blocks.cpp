// The answer of an elementwise computation on mappings, made a block at a
// time: an R function computes the answer at each block of positions, and
// its part is copied into the answer, which is allocated once, at its size,
// from the type of the first part. Only a block of the operands and of the
// answer is in memory beside it.

#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

// The bytes of one element of a vector of `type`, 0 for the types that the
// answer cannot take.
size_t width(int type) {
  switch (type) {
    case LGLSXP:
    case INTSXP: return sizeof(int);
    case REALSXP: return sizeof(double);
    default: return 0;
  }
}

// The first element of `x`, a vector of `type`, to write into.
void *elements(SEXP x, int type) {
  if (type == REALSXP) return REAL(x);
  return type == INTSXP ? INTEGER(x) : LOGICAL(x);
}

const void *elements_ro(SEXP x, int type) {
  if (type == REALSXP) return REAL_RO(x);
  return type == INTSXP ? INTEGER_RO(x) : LOGICAL_RO(x);
}

// f(from, count): the answer at the `count` positions from `from` (1-based).
SEXP part_of(SEXP f, R_xlen_t from, R_xlen_t count, SEXP rho) {
  SEXP first = PROTECT(Rf_ScalarReal((double)from + 1));
  SEXP size = PROTECT(Rf_ScalarReal((double)count));
  SEXP call = PROTECT(Rf_lang3(f, first, size));
  SEXP part = Rf_eval(call, rho);
  UNPROTECT(3);
  return part;
}

}  // namespace

// The answer at positions 1 to `n`, from f(from, count) on blocks of `block`
// positions, evaluated in `rho`. Each part must be a logical, integer or
// double vector of `count` elements, of the type of the first.
SEXP vm_blocks(SEXP n, SEXP block, SEXP f, SEXP rho) {
  if (TYPEOF(n) != REALSXP || XLENGTH(n) != 1 || !(REAL(n)[0] >= 1) ||
      TYPEOF(block) != REALSXP || XLENGTH(block) != 1 ||
      !(REAL(block)[0] >= 1) || !Rf_isFunction(f) || !Rf_isEnvironment(rho)) {
    vm_stopf("vortani_argument_error",
             "vm_blocks() needs a length, a block size, a function and an "
             "environment.");
  }
  const R_xlen_t total = (R_xlen_t)REAL(n)[0];
  const R_xlen_t size = (R_xlen_t)REAL(block)[0];
  SEXP out = R_NilValue;
  PROTECT_INDEX at;
  PROTECT_WITH_INDEX(out, &at);
  int type = NILSXP;
  size_t bytes = 0;
  for (R_xlen_t from = 0; from < total; from += size) {
    const R_xlen_t count = total - from < size ? total - from : size;
    SEXP part = PROTECT(part_of(f, from, count, rho));
    if (from == 0) {
      type = TYPEOF(part);
      bytes = width(type);
      if (bytes > 0) REPROTECT(out = Rf_allocVector(type, total), at);
    }
    if (bytes == 0 || TYPEOF(part) != type || XLENGTH(part) != count) {
      vm_stopf("vortani_argument_error",
               "The part of positions %.0f to %.0f is not %.0f values of the "
               "first part's type.",
               (double)from + 1, (double)(from + count), (double)count);
    }
    memcpy(static_cast<char *>(elements(out, type)) + bytes * from,
           elements_ro(part, type), bytes * count);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return out;
}
