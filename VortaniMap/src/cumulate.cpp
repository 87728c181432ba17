// cumsum(), cumprod(), cummax() and cummin() of every double of a mapping,
// read in blocks from the file straight into the answer.
//
// While the sum, product or extreme is a number, it is computed here as base
// R computes it (sums and products in long double). Once it is NA or NaN it
// stays so, and only an NA or NaN among the values can change which one it
// is; how it changes differs between versions of R, so base R's own function
// is asked, on the state so far and that value, and its answers are kept
// for the pairs seen (a file of NA is not a call per element).
//
// The scan stops where R must be asked (outside the bus error guard) and
// resumes after that element.

#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"

namespace {

enum { kExtreme = 0, kSum, kProduct };

// Pairs of a state and an NA or NaN value, with the state base R made of
// them, by their bits.
const int kKept = 4;

struct Pair {
  uint64_t state, value, next;
};

uint64_t bits_of(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

double double_of(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

struct Running {
  long double s;  // the sum, product or extreme while it is a number
  bool max;       // for the extremes: cummax(), else cummin()
  bool stuck;     // the state is NA or NaN, `state`
  double state;
  double *out;
  R_xlen_t seen;  // the doubles before this block
  R_xlen_t stop;  // where R must be asked, -1 if nowhere
  double value;   // the value there
  Pair kept[kKept];
  int kept_count;
};

// The state after `value` from the pairs kept; false if the pair is new.
bool known(const Running *a, double value, double *next) {
  const uint64_t s = bits_of(a->state), v = bits_of(value);
  for (int k = 0; k < a->kept_count; k++) {
    if (a->kept[k].state == s && a->kept[k].value == v) {
      *next = double_of(a->kept[k].next);
      return true;
    }
  }
  return false;
}

template <int Kind>
bool run(const double *x, R_xlen_t n, void *acc) {
  Running *a = static_cast<Running *>(acc);
  double *o = a->out + a->seen;
  R_xlen_t k = 0;
  if (!a->stuck && Kind != kExtreme) {
    long double s = a->s;
    for (; k < n; k++) {
      const long double t = Kind == kSum ? s + x[k] : s * x[k];
      if (t != t) break;
      o[k] = (double)t;
      s = t;
    }
    a->s = s;
  } else if (!a->stuck) {
    // The extremes in doubles: of equal values the later one, as base R.
    double s = (double)a->s;
    for (; k < n; k++) {
      const double v = x[k];
      if (v != v) break;
      s = a->max ? (s > v ? s : v) : (s < v ? s : v);
      o[k] = s;
    }
    a->s = s;
  }
  for (; k < n; k++) {
    const double v = x[k];
    if (v == v && a->stuck) {
      o[k] = a->state;
      continue;
    }
    double next;
    if (!a->stuck || !known(a, v, &next)) {
      a->stop = a->seen + k;
      a->value = v;
      return false;
    }
    a->state = next;
    o[k] = next;
  }
  a->seen += n;
  return true;
}

// The state that base R's `fun` makes of the answer before `at` (none when
// `at` is 0) followed by `value`.
double asked(SEXP fun, const Running *a, R_xlen_t at, double value) {
  const bool before = at > 0;
  SEXP pair = PROTECT(Rf_allocVector(REALSXP, before ? 2 : 1));
  if (before) REAL(pair)[0] = a->stuck ? a->state : a->out[at - 1];
  REAL(pair)[before ? 1 : 0] = value;
  SEXP call = PROTECT(Rf_lang2(fun, pair));
  SEXP got = PROTECT(Rf_eval(call, R_BaseEnv));
  if (TYPEOF(got) != REALSXP || XLENGTH(got) != XLENGTH(pair)) {
    vm_stopf("vortani_argument_error",
             "vm_cumulate(): `fun` must give a double for each double.");
  }
  const double next = REAL(got)[XLENGTH(got) - 1];
  UNPROTECT(3);
  return next;
}

}  // namespace

// The cumulative `kind` (0 for the extremes, 1 for cumsum(), 2 for
// cumprod()) of the mapping behind `data`; `fun` is base R's function of it,
// and `max` tells cummax() from cummin().
SEXP vm_cumulate(SEXP data, SEXP kind, SEXP fun, SEXP max) {
  if (TYPEOF(kind) != INTSXP || XLENGTH(kind) != 1 ||
      INTEGER(kind)[0] < kExtreme || INTEGER(kind)[0] > kProduct ||
      !Rf_isFunction(fun) || TYPEOF(max) != LGLSXP || XLENGTH(max) != 1) {
    vm_stopf("vortani_argument_error",
             "vm_cumulate() needs a kind, 0 to 2, a function and a flag.");
  }
  R_xlen_t n = 0;
  vm_doubles(data, &n);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  const int how = INTEGER(kind)[0];
  const bool most = LOGICAL(max)[0] == TRUE;
  Running acc;
  acc.s = how == kProduct ? 1.0L : how == kSum ? 0.0L : most ? R_NegInf : R_PosInf;
  acc.max = most;
  acc.stuck = false;
  acc.state = 0;
  acc.out = REAL(out);
  acc.kept_count = 0;
  vm_visit visit = how == kSum ? run<kSum> : how == kProduct ? run<kProduct>
                                                            : run<kExtreme>;
  for (R_xlen_t from = 0; from < n;) {
    acc.seen = from;
    acc.stop = -1;
    vm_scan_from(data, from, visit, &acc);
    if (acc.stop < 0) break;
    const double before = acc.state;
    const bool was_stuck = acc.stuck;
    const double next = asked(fun, &acc, acc.stop, acc.value);
    if (was_stuck) {
      Pair *p = &acc.kept[acc.kept_count < kKept ? acc.kept_count++
                                                 : acc.stop % kKept];
      p->state = bits_of(before);
      p->value = bits_of(acc.value);
      p->next = bits_of(next);
    }
    acc.stuck = true;
    acc.state = next;
    acc.out[acc.stop] = next;
    from = acc.stop + 1;
  }
  UNPROTECT(1);
  return out;
}
