// Whether positions lie within a mapping: answered without allocating for
// map_index(), so that the common write `x[i] <- value` with plain positive
// positions resolves its index in constant memory, and the refusal of a
// write's positions (vm_check_positions()). Both, and the reads, take the
// one check vm_position_within().

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <math.h>

#include "state.h"
#include "vortanimap.h"

// Positions are converted to a signed 32-bit integer by a write.
static const double kMaxPosition = 2147483647.0;

// TRUE when `positions` is a double vector of numbers from 1 to below one
// past the last double of the open mapping behind `data` (fractions are
// truncated by the read or write), none of them NA or NaN; FALSE otherwise,
// including for any other type, for a closed mapping and for a `data` that
// map_doubles() did not make. With `write` TRUE,
// the mapping must also be writable and the positions reachable by a write.
SEXP vm_within(SEXP positions, SEXP data, SEXP write) {
  if (TYPEOF(positions) != REALSXP || vm_state_of(data) == NULL) {
    return Rf_ScalarLogical(FALSE);
  }
  const R_xlen_t count = vm_count(data);
  if (count < 0) return Rf_ScalarLogical(FALSE);
  double last = (double)count;
  if (Rf_asLogical(write) == TRUE) {
    if (vm_state_readonly(vm_state_of(data))) return Rf_ScalarLogical(FALSE);
    if (last > kMaxPosition) last = kMaxPosition;
  }
  const double *p = REAL(positions);
  const R_xlen_t n = XLENGTH(positions);
  for (R_xlen_t i = 0; i < n; i++) {
    if (!vm_position_within(p[i], last)) return Rf_ScalarLogical(FALSE);
  }
  return Rf_ScalarLogical(TRUE);
}

void vm_check_positions(const double *p, int n, double bytes,
                        const char *name) {
  double count = -1;  // whole doubles in the mapping
  if (bytes >= 0) count = floor(bytes / 8);
  const double last = count >= 0 && count < kMaxPosition ? count : kMaxPosition;
  for (int i = 0; i < n; i++) {
    if (vm_position_within(p[i], last)) continue;
    char value[64];
    vm_describe_number(p[i], value, sizeof value);
    if (vm_position_within(p[i], kMaxPosition)) {
      vm_stopf("vortani_bounds_error",
               "`%s[%d]` is %s, past the end of the mapping (%.0f doubles in "
               "%.15g bytes).",
               name, i + 1, value, count, bytes);
    }
    vm_stopf("vortani_argument_error",
             "`%s[%d]` must lie in 1 to 2147483647 after truncation toward "
             "zero, not %s.",
             name, i + 1, value);
  }
}
