// Registration of the native routines with R.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

extern "C" {

SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env);

attribute_visible void R_init_Vortani(DllInfo *dll);

}  // extern "C"

// The tables keep their columns aligned.
// clang-format off
static const R_CallMethodDef callMethods[] = {
  /* name              routine                       args */
  { "mmapReplaceReal", (DL_FUNC) &mmapReplaceReal,   3 },
  { NULL,              NULL,                         0 }
};

/* No .C routines: R gets a real, empty table. */
static const R_CMethodDef cMethods[] = {
  { NULL,              NULL,                         0, NULL }
};
// clang-format on

void R_init_Vortani(DllInfo *dll) {
  R_registerRoutines(dll, cMethods, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
