// The .Call routines of VortaniMap.
#ifndef VORTANIMAP_H
#define VORTANIMAP_H

#include <Rinternals.h>

extern "C" {
SEXP vm_open(SEXP path, SEXP length, SEXP sparse);
SEXP vm_flush(SEXP data);
SEXP vm_close(SEXP data);
SEXP vm_is_open(SEXP data);
SEXP vm_read(SEXP data, SEXP positions);
}

#endif
