/* The scatter write with one Rprintf of the trace format per element, and no
 * checks: the plain loop that the package's output is compared with, byte for
 * byte, and that the benchmark measures it against. Callers pass only valid
 * arguments. */

#include <R.h>
#include <Rinternals.h>
#include <Rversion.h>

#include <stdint.h>
#include <string.h>

SEXP trace_per_line(SEXP positions, SEXP values, SEXP env) {
  int n = Rf_length(positions);
  double *p = REAL(positions);
  double *v = REAL(values);
#if R_VERSION >= R_Version(4, 5, 0)
  SEXP data = R_getVar(Rf_install("data"), env, TRUE);
#else
  SEXP data = Rf_findVar(Rf_install("data"), env); /* R_getVar came with 4.5 */
#endif
  char *base = (char *) R_ExternalPtrAddr(data);
  for (int i = 0; i < n; i++) {
    int k = (int) p[i];
    char *at = base + 8 * ((int64_t) k - 1);
    double old;
    memcpy(&old, at, sizeof old);
    Rprintf("i %d p %f p2 %d v %f o %f\n", i, p[i], k - 1, v[i], old);
    memcpy(at, &v[i], sizeof v[i]);
  }
  return R_NilValue;
}
