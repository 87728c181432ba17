// The .Call routines of VortaniMap.
#ifndef VORTANIMAP_H
#define VORTANIMAP_H

#include <Rinternals.h>

extern "C" {
SEXP vm_open(SEXP path, SEXP length, SEXP sparse, SEXP readonly);
SEXP vm_flush(SEXP data);
SEXP vm_close(SEXP data);
SEXP vm_is_open(SEXP data);
SEXP vm_status(SEXP data);
SEXP vm_read(SEXP data, SEXP positions);
SEXP vm_read_index(SEXP data, SEXP i);
SEXP vm_in_use(void);
SEXP vm_within(SEXP positions, SEXP data);

SEXP vm_sum(SEXP data, SEXP narm);
SEXP vm_prod(SEXP data, SEXP narm);
SEXP vm_extremes(SEXP data, SEXP drop, SEXP which);
SEXP vm_truth(SEXP data, SEXP all);
SEXP vm_any_na(SEXP data);
SEXP vm_which(SEXP data, SEXP max);
SEXP vm_mean(SEXP data, SEXP narm);
SEXP vm_compare(SEXP data, SEXP op, SEXP value);
}

// The doubles of the open mapping behind `data`, `*n` of them; an R error
// when `data` is not a mapping or has been closed.
const double *vm_doubles(SEXP data, R_xlen_t *n);

// The number of doubles of the mapping behind `data`, -1 once it is closed;
// an R error when `data` is not a mapping.
R_xlen_t vm_count(SEXP data);

// Reads the doubles x[0] .. x[n - 1] of one block into `acc`; returns false
// when the rest of the file cannot change the answer.
typedef bool (*vm_visit)(const double *x, R_xlen_t n, void *acc);

// Hands every double of the mapping behind `data` to `visit`, block after
// block, in order; returns the number of doubles. An R error when a bus error
// ends the scan (the file was truncated under the mapping), or when `data` is
// not an open mapping.
R_xlen_t vm_scan(SEXP data, vm_visit visit, void *acc);

#endif
