// The errors of both packages' native code: R conditions made by base R's
// errorCondition(), of a class for their kind and of the class shared by
// every error of the project ("vortani_error"), without a call, raised with
// stop(). Only R allocates here; no C++ object is alive while R jumps. The
// bus error of reads, summaries and writes is built here, with one set of
// fields (vm_bus_error()).

#include "vortanimap.h"

void vm_stop(const char *kind, const char *message, SEXP fields) {
  SEXP klass = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(klass, 0, Rf_mkChar(kind));
  SET_STRING_ELT(klass, 1, Rf_mkChar("vortani_error"));
  // errorCondition(message, <fields>, class = klass, call = NULL), built
  // from its last argument back.
  SEXP args = PROTECT(Rf_cons(R_NilValue, R_NilValue));
  SET_TAG(args, Rf_install("call"));
  args = PROTECT(Rf_cons(klass, args));
  SET_TAG(args, Rf_install("class"));
  if (TYPEOF(fields) == VECSXP) {
    SEXP names = Rf_getAttrib(fields, R_NamesSymbol);
    for (R_xlen_t k = XLENGTH(fields) - 1; k >= 0; k--) {
      args = Rf_cons(VECTOR_ELT(fields, k), args);
      UNPROTECT(1);
      PROTECT(args);
      SET_TAG(args, Rf_installChar(STRING_ELT(names, k)));
    }
  }
  args = PROTECT(Rf_cons(Rf_mkString(message), args));
  SEXP make = PROTECT(Rf_lcons(Rf_install("errorCondition"), args));
  SEXP cond = PROTECT(Rf_eval(make, R_BaseEnv));
  SEXP stop = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(stop, R_BaseEnv);
  UNPROTECT(7);
  Rf_error("%s", message);  // not reached: stop() does not return
}

void vm_bus_error(const char *message, double position, double element,
                  double written, int cut) {
  const char *names[] = {"position", "element", "written", "cut", ""};
  SEXP fields = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(fields, 0, Rf_ScalarReal(position));
  // A write's counts are integers (a call writes at most INT_MAX elements);
  // a read's element is a double, as its answer may be longer.
  const bool write = written >= 0;
  SET_VECTOR_ELT(fields, 1,
                 element < 0 ? Rf_ScalarReal(NA_REAL)
                 : write     ? Rf_ScalarInteger((int)element)
                             : Rf_ScalarReal(element));
  SET_VECTOR_ELT(fields, 2, Rf_ScalarInteger(write ? (int)written
                                                   : NA_INTEGER));
  SET_VECTOR_ELT(fields, 3, Rf_ScalarLogical(cut));
  vm_stop("vortani_bus_error", message, fields);
  UNPROTECT(1);  // not reached: vm_stop() does not return
}
