// The .Call routines of VortaniMap, and the functions its files share,
// among them the entry points of vortanimap/interface.h.
#ifndef VORTANIMAP_H
#define VORTANIMAP_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <stdint.h>
#include <stdio.h>

#include "vortanimap/guard.h"
#include "vortanimap/interface.h"

extern "C" {
SEXP vm_open(SEXP path, SEXP length, SEXP sparse, SEXP readonly);
SEXP vm_flush(SEXP data);
SEXP vm_close(SEXP data);
SEXP vm_status(SEXP data);
SEXP vm_read(SEXP data, SEXP positions);
SEXP vm_read_plain(SEXP data, SEXP i);
SEXP vm_in_use(void);
SEXP vm_all_within(SEXP positions, SEXP data, SEXP write);
SEXP vm_refuse_past_end(SEXP i, SEXP data, SEXP write);
SEXP vm_words(SEXP x);

SEXP vm_sum(SEXP data, SEXP narm);
SEXP vm_prod(SEXP data, SEXP narm);
SEXP vm_extremes(SEXP data, SEXP drop, SEXP which);
SEXP vm_truth(SEXP data, SEXP all);
SEXP vm_any_na(SEXP data);
SEXP vm_which(SEXP data, SEXP max);
SEXP vm_mean(SEXP data, SEXP narm);
SEXP vm_compare(SEXP data, SEXP op, SEXP value);
SEXP vm_classify(SEXP data, SEXP kind);
SEXP vm_cumulate(SEXP data, SEXP kind, SEXP fun, SEXP max);
SEXP vm_blocks(SEXP n, SEXP block, SEXP f, SEXP rho);
SEXP vm_arithmetic(SEXP e1, SEXP e2, SEXP op);
SEXP vm_read_mask(SEXP data, SEXP mask);
SEXP vm_read_block(SEXP data, SEXP from, SEXP count);
SEXP vm_read_cells(SEXP data, SEXP nrow, SEXP rows, SEXP cols,
                   SEXP lenient);
SEXP vm_read_matrix(SEXP data, SEXP dim, SEXP rows, SEXP cols, SEXP drop);
SEXP vm_positions(SEXP data, SEXP dim, SEXP rows, SEXP cols, SEXP into,
                  SEXP write);
SEXP vm_cells_within(SEXP x, SEXP rows, SEXP cols, SEXP write, SEXP into);
SEXP vm_margins(SEXP data, SEXP nrow, SEXP what, SEXP narm);
SEXP vm_sort(SEXP values, SEXP decreasing);
SEXP vm_psort(SEXP values, SEXP partial);

// The entry points, as vortanimap/interface.h describes them.
int vm_interface(void);
void *vm_write_begin(SEXP data, double given, double *bytes);
void vm_write_enter(void *state);
void vm_write_leave(void *state);
int vm_writing(void);
void vm_refuse_outside(SEXP positions, int n, double bytes, const char *name);
R_xlen_t vm_backed(SEXP data);
void vm_describe(SEXP x, char *buf, size_t size);
void vm_describe_number(double x, char *buf, size_t size);
void vm_describe_type(SEXP x, char *buf, size_t size);
void vm_stop(const char *kind, const char *message, SEXP fields)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;
void vm_bus_error(const char *message, double position, double element,
                  double written, int cut)
#if defined(__GNUC__)
    __attribute__((noreturn))
#endif
    ;
void vm_fault_arm(const void *base, size_t size);
void vm_fault_watch(vm_fault_jump *jump);
void vm_fault_disarm(void);
}

// As vm_stop(), with a message formatted as by snprintf() and no fields.
template <typename... Args>
[[noreturn]] void vm_stopf(const char *kind, const char *format,
                           Args... args) {
  char message[2048];
  snprintf(message, sizeof message, format, args...);
  vm_stop(kind, message, R_NilValue);
}
[[noreturn]] inline void vm_stopf(const char *kind, const char *message) {
  vm_stop(kind, message, R_NilValue);
}

// The one test of a double position, for reads, writes and map_positions():
// whether `p`, truncated toward zero, lies in 1 to `last`; a NaN does not.
// (trunc(p) <= last exactly when p < last + 1.)
inline bool vm_position_in(double p, double last) {
  return p >= 1 && p < last + 1;
}

// The doubles x[from .. from + n - 1] of the double vector `x`: in place
// where R has them in memory, else (a compact sequence or another ALTREP
// vector that is not expanded) copied into `buf`, which holds n, without
// expanding the vector.
inline const double *vm_real_region(SEXP x, R_xlen_t from, R_xlen_t n,
                                    double *buf) {
  const double *all = REAL_OR_NULL(x);
  if (all != NULL) return all + from;
  REAL_GET_REGION(x, from, n, buf);
  return buf;
}

// As vm_real_region(), for an integer vector.
inline const int *vm_integer_region(SEXP x, R_xlen_t from, R_xlen_t n,
                                    int *buf) {
  const int *all = INTEGER_OR_NULL(x);
  if (all != NULL) return all + from;
  INTEGER_GET_REGION(x, from, n, buf);
  return buf;
}

// The guard as VortaniMap's own code runs work under it (vortanimap/guard.h).
extern const vm_guard vm_own_guard;

// The address of the last bus error that the guard turned into a jump.
uintptr_t vm_fault_where(void);

// The doubles of the open mapping behind `data`, `*n` of them; an R error
// when `data` is not a mapping or has been closed.
const double *vm_doubles(SEXP data, R_xlen_t *n);

// The number of doubles of the mapping behind `data`, -1 once it is closed;
// an R error when `data` is not a mapping.
R_xlen_t vm_count(SEXP data);

// The reason for a failure of C++ work, kept until no C++ object is alive
// and an R error may be raised.
typedef char vm_message[1024];

namespace boost {
namespace interprocess {
class mapped_region;
}
}  // namespace boost

// Maps the file `path` read-only or read-write (file.cpp), creating it with
// `length` zeros when `length` is not negative and there is no file, its
// space reserved unless `sparse`; a file that it created and then failed to
// map is removed again. Sets `*bytes` to the file's size and `*fd` to a
// descriptor of it (where there are POSIX files). Returns NULL with the
// reason in `msg` on failure; throws nothing.
boost::interprocess::mapped_region *vm_map_file(const char *path, double length,
                                                bool sparse, bool readonly,
                                                uintmax_t *bytes, int *fd,
                                                vm_message msg) noexcept;

// Reads the doubles x[0] .. x[n - 1] of one block into `acc`; returns false
// when the rest of the file cannot change the answer.
typedef bool (*vm_visit)(const double *x, R_xlen_t n, void *acc);

// Hands every double of the mapping behind `data` to `visit`, block after
// block, in order; returns the number of doubles. An R error when a bus error
// ends the scan (the file was truncated under the mapping), or when `data` is
// not an open mapping.
R_xlen_t vm_scan(SEXP data, vm_visit visit, void *acc);

// As vm_scan(), from the double at offset `first` on (blocks start there).
R_xlen_t vm_scan_from(SEXP data, R_xlen_t first, vm_visit visit, void *acc);

#endif
