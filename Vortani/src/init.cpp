// Registration of the native routines with R.

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

extern "C" {

SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env);

attribute_visible void R_init_Vortani(DllInfo *dll);

}  // extern "C"

static const R_CallMethodDef callMethods[] = {
    /* name              routine                       args */
    {"mmapReplaceReal", (DL_FUNC)&mmapReplaceReal, 3},
    {NULL, NULL, 0}};

/* No .C routines: R gets a real, empty table. */
static const R_CMethodDef cMethods[] = {{NULL, NULL, 0, NULL}};

void R_init_Vortani(DllInfo *dll) {
  R_registerRoutines(dll, cMethods, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
