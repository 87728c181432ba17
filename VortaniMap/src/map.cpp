// The life of a mapping of a file of doubles: opening it (the file itself is
// created and opened by file.cpp), flushing it, closing it, its finalizer, its
// status, and how much of it its file holds; and the entry points through
// which another package writes into it.
//
// A mapping is handed to R as the external pointer `data`: its address is the
// first double of the file, its tag marks it as ours and its protected value is
// a second external pointer that owns the Boost region. Releasing the mapping
// clears both addresses, so every later use sees a null pointer, and marks the
// owner as closed. A mapping saved and restored (saveRDS(), save()) comes back
// with null addresses but without that mark: it is not mapped in this session.
//
// Each mapping keeps a descriptor of its file open (in its state) until it is
// released: another process may cut the file, and the part of the last page
// that lies past the file's new end then reads zeros and drops what is
// stored there, without a fault. vm_backed() says how much of the mapping the
// file holds as it is now, for reads and writes to compare with what they
// touch.
//
// R errors are raised only once the C++ work (which catches every exception)
// has returned, when no C++ object is alive.

#include <stdint.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <boost/interprocess/mapped_region.hpp>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "state.h"
#include "vortanimap.h"

namespace bip = boost::interprocess;

namespace {

bool flush_region(bip::mapped_region *region) noexcept {
  try {
    return region->flush(0, 0, false);
  } catch (...) {
    return false;
  }
}

void delete_region(bip::mapped_region *region) noexcept {
  try {
    delete region;
  } catch (...) {
  }
}

SEXP tag_symbol() { return Rf_install("vortani_map"); }

// The one wording of a closed mapping in the native code.
const char *const kClosed =
    "The mapping has been closed: map its file again with `map_doubles()`.";

// The region behind `data`, NULL once released. Refuses anything that is not a
// pointer made by vm_open().
bip::mapped_region *region_of(SEXP data) {
  if (TYPEOF(data) != EXTPTRSXP || R_ExternalPtrTag(data) != tag_symbol() ||
      TYPEOF(R_ExternalPtrProtected(data)) != EXTPTRSXP) {
    vm_stopf("vortani_argument_error",
             "`data` is not a pointer made by `map_doubles()`.");
  }
  return static_cast<bip::mapped_region *>(
      R_ExternalPtrAddr(R_ExternalPtrProtected(data)));
}

bip::mapped_region *open_region_of(SEXP data) {
  bip::mapped_region *region = region_of(data);
  if (region == NULL) vm_stopf("vortani_closed_error", "%s", kClosed);
  return region;
}

SEXP closed_symbol() { return Rf_install("closed"); }

// Flushes and unmaps, and closes the file's descriptor; returns false when
// the flush failed.
bool release(SEXP data) {
  bip::mapped_region *region = region_of(data);
  int *state = vm_state_of(data);
  SEXP handle = R_ExternalPtrProtected(data);
  R_ClearExternalPtr(data);
  R_ClearExternalPtr(handle);
  R_SetExternalPtrProtected(handle, closed_symbol());
  if (region == NULL) return true;  // a descriptor of another session's
#if defined(__unix__) || defined(__APPLE__)
  if (state != NULL && state[vm_state_file] >= 0) {
    close(state[vm_state_file]);
    state[vm_state_file] = -1;
  }
#else
  (void)state;
#endif
  const bool flushed = flush_region(region);
  delete_region(region);
  return flushed;
}

// Mappings made whose finalizer has not run yet: while there are any, the
// library stays loaded (see vm_in_use()).
int pending = 0;

// The process's one record of writes under way (vm_write_enter() to
// vm_write_leave()), into any pointer, a mapping's or not.
int writes = 0;

void finalize(SEXP data) {
  release(data);
  pending--;
}

}  // namespace

R_xlen_t vm_count(SEXP data) {
  bip::mapped_region *region = region_of(data);
  return region == NULL ? -1 : (R_xlen_t)(region->get_size() / 8);
}

R_xlen_t vm_backed(SEXP data) {
  const int *state = vm_state_of(data);  // the pointer is one of vm_open()'s
  bip::mapped_region *region =
      state != NULL ? static_cast<bip::mapped_region *>(
                          R_ExternalPtrAddr(R_ExternalPtrProtected(data)))
                    : NULL;
  if (region == NULL) return -1;
  const R_xlen_t count = (R_xlen_t)(region->get_size() / 8);
#if defined(__unix__) || defined(__APPLE__)
  // The file's size from the end of its descriptor, which nothing else
  // reads or writes through: lseek() costs less than fstat() (a write of
  // 10^3 elements took 0.3 us less on one core).
  const off_t size =
      state[vm_state_file] < 0 ? -1 : lseek(state[vm_state_file], 0, SEEK_END);
  if (size < 0) return -1;
  const R_xlen_t held = (R_xlen_t)(size / 8);
  return held < count ? held : count;
#else
  return count;  // a mapped file cannot be cut
#endif
}

const double *vm_doubles(SEXP data, R_xlen_t *n) {
  bip::mapped_region *region = open_region_of(data);
  *n = (R_xlen_t)(region->get_size() / 8);
  return static_cast<const double *>(region->get_address());
}

SEXP vm_open(SEXP path, SEXP length, SEXP sparse, SEXP readonly) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 ||
      STRING_ELT(path, 0) == NA_STRING || TYPEOF(length) != REALSXP ||
      XLENGTH(length) != 1 || TYPEOF(sparse) != LGLSXP ||
      XLENGTH(sparse) != 1 || TYPEOF(readonly) != LGLSXP ||
      XLENGTH(readonly) != 1) {
    vm_stopf("vortani_argument_error",
             "vm_open() needs one path, one length and two flags.");
  }
  const bool read_only = LOGICAL(readonly)[0] == TRUE;
  const char *file = Rf_translateChar(STRING_ELT(path, 0));

  // Everything R allocates exists before the file is mapped, so that an
  // allocation failure cannot leak the mapping.
  SEXP state = PROTECT(Rf_allocVector(INTSXP, vm_state_length));
  memset(INTEGER(state), 0, sizeof(int) * vm_state_length);
  if (read_only) INTEGER(state)[vm_state_flags] = VM_STATE_READONLY;
  INTEGER(state)[vm_state_file] = -1;
  // The mapping's size goes with its state, for writers that are handed
  // `data` without `bytes` (vm_state_bytes()).
  SEXP size_of_state = PROTECT(Rf_ScalarReal(0));
  Rf_setAttrib(state, Rf_install("bytes"), size_of_state);
  SEXP handle = PROTECT(R_MakeExternalPtr(NULL, state, R_NilValue));
  SEXP data = PROTECT(R_MakeExternalPtr(NULL, tag_symbol(), handle));
  R_RegisterCFinalizerEx(data, finalize, TRUE);
  pending++;
  SEXP bytes = PROTECT(Rf_ScalarReal(0));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, data);
  SET_VECTOR_ELT(out, 1, bytes);

  vm_message msg = "";
  uintmax_t size = 0;
  int fd = -1;
  bip::mapped_region *region =
      vm_map_file(file, REAL(length)[0], LOGICAL(sparse)[0] == TRUE,
                  read_only, &size, &fd, msg);
  if (region == NULL) vm_stopf("vortani_file_error", "%s", msg);
  INTEGER(state)[vm_state_file] = fd;

  R_SetExternalPtrAddr(handle, region);
  R_SetExternalPtrAddr(data, region->get_address());
  REAL(bytes)[0] = (double)size;
  REAL(size_of_state)[0] = (double)size;
  UNPROTECT(6);
  return out;
}

SEXP vm_flush(SEXP data) {
  if (!flush_region(open_region_of(data))) {
    vm_stopf("vortani_file_error", "Flushing the mapping to its file failed.");
  }
  return R_NilValue;
}

SEXP vm_close(SEXP data) {
  const int *state = vm_state_of(data);
  if (vm_state_writing(state)) {
    vm_stopf("vortani_in_progress_error",
             "The mapping cannot be closed while a write into it is in "
             "progress; close it once the write has ended.");
  }
  if (vm_state_reading(state)) {
    vm_stopf("vortani_in_progress_error",
             "The mapping cannot be closed while a read of it is in "
             "progress; close it once the read has ended.");
  }
  if (!release(data)) {
    vm_stopf(
        "vortani_file_error",
        "Flushing the mapping to its file failed; it is closed all the same.");
  }
  return R_NilValue;
}

SEXP vm_status(SEXP data) {
  const char *status;
  if (region_of(data) != NULL) {
    status = vm_state_readonly(vm_state_of(data)) ? "read-only" : "open";
  } else if (R_ExternalPtrProtected(R_ExternalPtrProtected(data)) ==
             closed_symbol()) {
    status = "closed";
  } else {
    status = "unmapped";  // restored from a file of another session
  }
  return Rf_mkString(status);
}

// Whether code of this library may still run: a mapping whose finalizer has
// not run, or a call under way (which holds its mapping). Unloading the
// library then would leave R to call code that is gone.
SEXP vm_in_use(void) { return Rf_ScalarLogical(pending > 0 || writes > 0); }

int vm_interface(void) { return VORTANIMAP_INTERFACE; }

void *vm_write_begin(SEXP data, double given, double *bytes) {
  int *state = vm_state_of(data);
  if (R_ExternalPtrAddr(data) == NULL) {
    if (state != NULL) vm_stopf("vortani_closed_error", "%s", kClosed);
    vm_stopf("vortani_closed_error",
             "`data` in `env` is a null pointer: the mapping has been "
             "released (closed).");
  }
  if (vm_state_readonly(state)) {
    vm_stopf("vortani_readonly_error",
             "The mapping is read-only: map its file with `readonly = FALSE` "
             "to write into it.");
  }
  // The write stays within `given` where it is given, and within the
  // mapping's own size where `data` is one of map_doubles(): the smaller of
  // the two bounds it.
  const double own = vm_state_bytes(data);
  *bytes = given < 0 || (own >= 0 && own < given) ? own : given;
  if (*bytes < 0) {
    vm_stopf("vortani_argument_error",
             "`env` binds `data` with no `bytes` next to it, and `data` is "
             "not a mapping made by `map_doubles()`: the write has no size to "
             "stay within. Bind the array's size in bytes to `bytes` beside "
             "`data`.");
  }
  return state;
}

void vm_write_enter(void *state) {
  writes++;
  vm_state_enter(static_cast<int *>(state));
}

void vm_write_leave(void *state) {
  if (writes > 0) writes--;
  vm_state_leave(static_cast<int *>(state));
}

int vm_writing(void) { return writes > 0; }
