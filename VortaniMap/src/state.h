// The state of a mapping besides its address: whether it may be written, and
// whether a write into it or a read of it is under way.
//
// The `data` of a mapping made by map_doubles() is an external pointer tagged
// with the symbol `vortani_map`. Its protected value is the external pointer
// that owns the mapped region, and that one's tag is an integer vector of
// four: the mapping's flags, the number of writes under way, the number of
// reads under way and a descriptor of the mapped file (-1 where there is
// none), through which reads and writes learn the file's size as it is now. A write into a mapping (another package's, through
// vm_write_enter()) counts itself
// in (vm_state_enter()) before the first element and out (vm_state_leave())
// after the last, also when the write ends in an error or an interrupt; a
// read that lets R run between its blocks (an interrupt, a time limit, an
// event loop's callback) counts itself in and out the same way
// (vm_state_enter_read(), vm_state_leave_read()). Closing the mapping is
// refused while either count is not zero, since R code may run inside the
// call (a calling handler, recover()) and the call still holds the address.
//
// Other environments in the mapping convention, built by hand, have no
// state: vm_state_of() returns NULL for them.
//
// Only VortaniMap reads it; other packages reach it through the entry
// points of vortanimap/interface.h.
#ifndef VORTANIMAP_SRC_STATE_H
#define VORTANIMAP_SRC_STATE_H

#include <Rinternals.h>

// The mapping was made without write access: it must not be written.
#define VM_STATE_READONLY 1

enum {
  vm_state_flags = 0,
  vm_state_writes = 1,
  vm_state_reads = 2,
  vm_state_file = 3,
  vm_state_length = 4
};

// The state of the mapping behind `data`, or NULL when `data` was not made
// by map_doubles().
static inline int *vm_state_of(SEXP data) {
  static SEXP tag = NULL;  // symbols live as long as R
  if (tag == NULL) tag = Rf_install("vortani_map");
  if (TYPEOF(data) != EXTPTRSXP || R_ExternalPtrTag(data) != tag) {
    return NULL;
  }
  SEXP handle = R_ExternalPtrProtected(data);
  if (TYPEOF(handle) != EXTPTRSXP) return NULL;
  SEXP state = R_ExternalPtrTag(handle);
  if (TYPEOF(state) != INTSXP || XLENGTH(state) != vm_state_length) {
    return NULL;
  }
  return INTEGER(state);
}

static inline bool vm_state_readonly(const int *state) {
  return state != NULL && (state[vm_state_flags] & VM_STATE_READONLY) != 0;
}

static inline bool vm_state_writing(const int *state) {
  return state != NULL && state[vm_state_writes] > 0;
}

static inline bool vm_state_reading(const int *state) {
  return state != NULL && state[vm_state_reads] > 0;
}

static inline void vm_state_enter_read(int *state) {
  if (state != NULL) state[vm_state_reads]++;
}

static inline void vm_state_leave_read(int *state) {
  if (state != NULL && state[vm_state_reads] > 0) state[vm_state_reads]--;
}

static inline void vm_state_enter(int *state) {
  if (state != NULL) state[vm_state_writes]++;
}

static inline void vm_state_leave(int *state) {
  if (state != NULL && state[vm_state_writes] > 0) state[vm_state_writes]--;
}

// The size in bytes of the mapping behind `data`, as map_doubles() mapped
// it (the `bytes` attribute of its state), or -1 when `data` was not made by
// map_doubles(). It bounds a write into an environment without `bytes`.
static inline double vm_state_bytes(SEXP data) {
  if (vm_state_of(data) == NULL) return -1;
  SEXP state = R_ExternalPtrTag(R_ExternalPtrProtected(data));
  SEXP size = Rf_getAttrib(state, Rf_install("bytes"));
  if (TYPEOF(size) != REALSXP || XLENGTH(size) != 1) return -1;
  return REAL(size)[0];
}

#endif
