// The .Call routine mmapReplaceReal(): the scatter write into a mapped array
// of doubles, with its trace; its R side (the arguments, the bindings of
// `env`, the conditions), with the chunks themselves in engine.cpp.
//
// R code hands over `positions`, `values` and an environment `env` that binds
// `data` to an external pointer at the first element of the array. Every
// element is checked before the first one is touched, so a refused call prints
// nothing and leaves the array alone. An accepted call then, element by
// element, reads the old value, stores the new one and prints a trace line
// ("i %d p %f p2 %d v %f o %f\n", formatted by trace.h).
//
// The lines go to Rprintf a chunk at a time (engine.cpp), and the trace stays
// a faithful log of what was written, also when a call is cut short:
//
// - While a write is under way it cannot be started again from R code that
//   runs inside it (VortaniMap keeps the record), and a mapping made by
//   map_doubles() cannot be closed.
// - A bus error ends the call with an R error (a `vortani_bus_error`
//   condition) once the elements before it have been written and printed.
// - The write is bounded by `bytes` next to `data`, and by the mapping's own
//   size where `data` is a mapping made by map_doubles(); a pointer with
//   neither is refused. For a mapping, the file's size as it is bounds it
//   too: a file cut inside a page takes stores past its end without a bus
//   error and drops them. Its size is looked at when the write ends (one
//   system call), also when R jumps out of it (an interrupt, a time limit,
//   an error of a handler), when a bus error ends it, and when it begins if
//   the page of the mapping's last byte is gone: an element that the file
//   does not hold, or a store whose line was printed and that the file
//   dropped, ends the call with a bus error.
// - On a pipe, a socket, a terminal or a device, and into a sink(), each
//   chunk fits the C library's stream buffer (1 KiB on a terminal, 4 KiB at
//   the least elsewhere) and is flushed on its own, so it reaches the output
//   in one write of whole lines: several processes that share one stdout
//   interleave line by line. Into a regular file (stdout, no sink) a chunk
//   holds up to 4096 elements, and processes that share the file take turns
//   for each chunk's print (output.cpp). A chunk whose output fails (a full
//   disk, a pipe that would block) ends the call with an R error, and its
//   elements are not written.
// - R code runs only where the write looks for an interrupt, before a chunk
//   is staged: before each chunk into a regular file (large chunks), before
//   every 16th elsewhere, so a call returns within a chunk's time of the
//   signal (R's printing, which would look once in 100 prints, runs with
//   interrupts suspended).
//
// Positions are checked a chunk at a time as the caller gave them, and only
// the first n values are taken: a compact sequence is not expanded before
// its positions are found within the mapping.
//
// R errors are raised only where no C++ object with a destructor is alive:
// nothing here has one.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>
#include <Rversion.h>

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "api.h"
#include "engine.h"
#include "output.h"

extern "C" {

// R's symbol `data`, stored by every call before the lookup.
attribute_visible SEXP mmap_dataSymbol = NULL;

attribute_visible SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env);

}  // extern "C"

namespace {

using namespace vortani;

// The largest mapping an address can reach, in bytes.
const double kMaxBytes = static_cast<double>(PTRDIFF_MAX);

void check_double_vector(SEXP x, const char *name) {
  if (TYPEOF(x) == REALSXP) return;
  char what[96];
  api.describe_type(x, what, sizeof what);
  stop("vortani_argument_error", "`%s` must be a double vector, not %s.", name,
       what);
}

SEXP parent_env(SEXP env) {
#if R_VERSION >= R_Version(4, 5, 0)
  return R_ParentEnv(env);
#else
  return ENCLOS(env);
#endif
}

// The first of `env` and its enclosures whose own frame binds `sym`.
SEXP binding_frame(SEXP env, SEXP sym) {
  for (SEXP rho = env; rho != R_EmptyEnv; rho = parent_env(rho)) {
    if (R_existsVarInFrame(rho, sym)) return rho;
  }
  return R_EmptyEnv;
}

// The value that `frame` binds to `sym`, as R gives it on access: a promise
// (a lazily loaded object, a function's argument) is forced, an active
// binding called. A missing argument is R_MissingArg.
SEXP bound_value(SEXP frame, SEXP sym) {
#if R_VERSION >= R_Version(4, 5, 0)
#if R_VERSION >= R_Version(4, 6, 0)
  if (R_GetBindingType(sym, frame) == R_BindingTypeMissing) {
    return R_MissingArg;
  }
#endif
  return R_getVarEx(sym, frame, FALSE, R_UnboundValue);
#else
  SEXP x = Rf_findVarInFrame(frame, sym);
  return TYPEOF(x) == PROMSXP ? Rf_eval(x, frame) : x;
#endif
}

// The size in bytes that `frame` binds to `bytes`, or -1 when it binds none.
double mapped_bytes(SEXP frame) {
  SEXP sym = Rf_install("bytes");
  if (frame == R_EmptyEnv || !R_existsVarInFrame(frame, sym)) return -1;
  SEXP bytes = bound_value(frame, sym);

  double size = -1;
  if (TYPEOF(bytes) == REALSXP && XLENGTH(bytes) == 1) {
    size = REAL(bytes)[0];
  } else if (TYPEOF(bytes) == INTSXP && XLENGTH(bytes) == 1 &&
             INTEGER(bytes)[0] != NA_INTEGER) {
    size = INTEGER(bytes)[0];
  }
  if (!(size >= 0 && size <= kMaxBytes)) {
    char what[96];
    api.describe(bytes, what, sizeof what);
    stop("vortani_argument_error",
         "`bytes` next to `data` is malformed: it must be a single finite "
         "non-negative number within the address space, not %s.",
         what);
  }
  return size + 0.0;  // no negative zero in messages
}

// "No element was written.", "The element before it was written.", ...
void written_before(int k, char *buf, size_t size) {
  if (k == 0) {
    snprintf(buf, size, "No element was written.");
  } else if (k == 1) {
    snprintf(buf, size, "The element before it was written.");
  } else {
    snprintf(buf, size, "The %d elements before it were written.", k);
  }
}

// Ends the call with VortaniMap's bus error: the position and element
// (1-based) not written, the number of elements written and traced before it
// and whether the file was seen cut under the mapping, before the write or
// during it: FALSE only for a full disk.
[[noreturn]] void bus_error(const char *msg, double position, int written,
                            bool cut) {
  api.bus_error(msg, position, written + 1.0, written, cut ? TRUE : FALSE);
  Rf_error("%s", msg);  // not reached: vm_bus_error() does not return
}

// Ends the call with the error of a trace that could not be written (errno
// `err`) from element `done` (0-based) on, whose chunk held `count`.
void trace_error(int err, double position, int done, int count) {
  char msg[512];
  snprintf(msg, sizeof msg,
           "The trace could not be written (%s) from `positions[%d]` on: the "
           "%d elements before it are written and traced; the lines of the %d "
           "elements from it may be in the trace in part, and those elements "
           "and all after them were not written.",
           strerror(err), done + 1, done, count);
  const char *names[] = {"position", "element", "written", ""};
  SEXP fields = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(fields, 0, Rf_ScalarReal(position));
  SET_VECTOR_ELT(fields, 1, Rf_ScalarInteger(done + 1));
  SET_VECTOR_ELT(fields, 2, Rf_ScalarInteger(done));
  api.stop("vortani_trace_error", msg, fields);
  UNPROTECT(1);  // not reached: vm_stop() does not return
}

// The number of elements of the call, once `positions`, `values` and `env`
// are found to be what the routine takes.
int check_arguments(SEXP positions, SEXP values, SEXP env) {
  check_double_vector(positions, "positions");
  check_double_vector(values, "values");
  if (TYPEOF(env) != ENVSXP) {
    char what[96];
    api.describe(env, what, sizeof what);
    stop("vortani_argument_error", "`env` must be an environment, not %s.",
         what);
  }
  if (XLENGTH(positions) > R_LEN_T_MAX) {
    stop("vortani_length_error",
         "`positions` has %.0f elements, more than the 2147483647 that one "
         "call takes.",
         (double)XLENGTH(positions));
  }
  const int n = Rf_length(positions);
  if (XLENGTH(values) < n) {
    stop("vortani_length_error",
         "`values` has %lld elements, fewer than the %d of `positions`.",
         (long long)XLENGTH(values), n);
  }
  return n;
}

// The frame of `env` or of an enclosure that binds `data`, and, in `*data`,
// the external pointer bound there (not yet protected).
SEXP data_of(SEXP env, SEXP *data) {
  mmap_dataSymbol = Rf_install("data");
  SEXP frame = binding_frame(env, mmap_dataSymbol);
  if (frame == R_EmptyEnv) {
    stop("vortani_argument_error",
         "`env` binds no `data`, neither itself nor in an enclosing "
         "environment.");
  }
  *data = bound_value(frame, mmap_dataSymbol);
  if (TYPEOF(*data) != EXTPTRSXP) {
    char what[96];
    api.describe(*data, what, sizeof what);
    if (frame != env) {
      // Most often a function of the search path, such as utils::data().
      stop("vortani_argument_error",
           "`env` binds no `data`: the `data` of an environment that "
           "encloses it is %s, not an external pointer.",
           what);
    }
    stop("vortani_argument_error",
         "`data` in `env` must be an external pointer, not %s.", what);
  }
  return frame;
}

// The first `n` values in memory: in place where R has them, else (a longer
// ALTREP vector, of which only the first n are taken) copied into a vector
// that is left protected, counted in `*protected_here`.
const double *values_of(SEXP values, int n, int *protected_here) {
  const double *v = REAL_OR_NULL(values);
  if (v != NULL) return v;
  if (XLENGTH(values) == n) return REAL(values);
  SEXP first = PROTECT(Rf_allocVector(REALSXP, n));
  (*protected_here)++;
  REAL_GET_REGION(values, 0, n, REAL(first));
  return REAL(first);
}

// The doubles that the file behind a mapping holds as the write begins. A
// cut that took the page of the mapping's last byte faults when that byte is
// read, and only then is the file's size looked up (a system call); a cut
// inside that page is found at the end.
R_xlen_t held_at_start(const Write *w, SEXP data) {
  if (w->state != NULL && w->size > 0 && !readable(w->base + w->size - 1)) {
    return api.backed(data);
  }
  return static_cast<R_xlen_t>(w->size / 8);
}

// Ends the call with a bus error if another process cut the file meanwhile
// so that it dropped stores whose lines were printed (those past its new end,
// also those that no bus error stopped: inside its last page). `held`: the
// doubles that the file held as the write began. Else returns the doubles it
// holds now (-1: not a mapping made by map_doubles()).
R_xlen_t raise_lost(const Write *w, SEXP data, R_xlen_t held) {
  const double *p = w->p;
  const R_xlen_t now = w->state != NULL ? api.backed(data) : -1;
  const bool shrunk = now >= 0 && now < held;
  const int lost = shrunk ? first_past(p, 0, w->done, now) : w->done;
  if (lost < w->done) {
    char value[64];
    api.describe_number(p[lost], value, sizeof value);
    char before[64];
    if (lost == 0) {
      snprintf(before, sizeof before, "No element before it is in the file.");
    } else {
      written_before(lost, before, sizeof before);
    }
    char msg[768];
    snprintf(msg, sizeof msg,
             "Position %s (element %d of the write) was not written: another "
             "process cut the file to %lld doubles, and the store of this "
             "element, whose line was printed, fell past its new end. %s Of "
             "the elements from it up to element %d, whose "
             "lines were printed too, the file keeps those within its new "
             "size only.",
             value, lost + 1, (long long)now, before, w->done);
    bus_error(msg, p[lost], lost, true);
  }
  return now;
}

// Ends the call with the error of what cut the write short, if anything did:
// a cut of the file that dropped stores whose lines were printed, the trace's
// output, a bus error or the file's end. `held`: the doubles that the file
// held as the write began; `n` the elements of the call.
void raise_outcome(const Write *w, SEXP data, int n, R_xlen_t held) {
  const double *p = w->p;
  const int reach = w->n;
  const R_xlen_t now = raise_lost(w, data, held);
  const bool shrunk = now >= 0 && now < held;
  if (w->failed != 0) trace_error(w->failed, p[w->done], w->done, w->count);
  if (w->done < n) {  // a bus error, or the file's end, ended the elements
    const int i = w->done;
    char value[64];
    api.describe_number(p[i], value, sizeof value);
    char before[64];
    written_before(i, before, sizeof before);
    char msg[512];
    if (i == reach && w->fault == kNoFault) {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: it "
               "lies past the end of the file, which another process cut to "
               "%lld doubles while it was mapped. %s",
               value, i + 1, (long long)held, before);
    } else if (shrunk) {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: "
               "another process cut the file to %lld doubles during the "
               "write (a bus error at offset %d, where the file no longer "
               "backs the mapping).%s %s",
               value, i + 1, (long long)now, (int)p[i] - 1,
               w->fault == kFaultStoring ? " Its line was printed, as were those of "
                                "the rest of its chunk."
                              : "",
               before);
    } else if (w->fault == kFaultPuttingBack) {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: the "
               "file was cut during the write (a bus error at offset %lld, "
               "where the file no longer backs the mapping). %s%s",
               value, i + 1, (long long)(w->cut_at / 8), before,
               i > 0 ? " The file keeps those of them that lie within its "
                       "new size only."
                     : "");
    } else {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: a "
               "bus error at offset %d, where the file no longer backs the "
               "mapping (it was truncated, or its disk is full).%s %s",
               value, i + 1, (int)p[i] - 1,
               w->fault == kFaultStoring ? " Its line was printed, as were those of "
                                "the rest of its chunk."
                              : "",
               before);
    }
    bus_error(msg, p[i], i, w->fault == kFaultPuttingBack || shrunk || i == reach);
  }
}

// A write under way, with what its end looks at.
struct Call {
  Write *w;
  SEXP data;      // the external pointer, protected by the routine
  R_xlen_t held;  // the doubles that the file held as the write began
};

// Ends the write when R jumps out of it. Stores whose lines were printed and
// that a cut of the file dropped meanwhile end the call with the bus error
// that says so, as at the write's end, in place of the jump. Else a jump out
// of the print itself is the trace output failing: a connection that raises
// an R error of its own when its write fails (an xzfile() sink on a full
// disk) jumps with the errno of that write still set, and R's handler of
// SIGPIPE (a pipe whose reader has gone) raises "ignoring SIGPIPE signal"
// inside the write, before it returns EPIPE. The call then ends with the
// error that says so in place of R's. A jump from the check before the print
// (an interrupt, a time limit, an error of a handler) goes on as it is. The
// jump's context has ended when this runs, so a new error may start here.
void jumped_from_write(void *data, Rboolean jump) {
  if (!jump) return;
  const int err = errno;
  const Call *call = static_cast<const Call *>(data);
  Write *w = call->w;
  const bool printing = jumped_from_print(w);
  end_write(w);
  raise_lost(w, call->data, call->held);
  if (printing) {
    trace_error(output_error(err) != 0 && err != EINTR ? err : EPIPE,
                w->p[w->done], w->done, w->count);
  }
}

}  // namespace

SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env) {
  if (api.write_begin == NULL) load_api();
  const int n = check_arguments(positions, values, env);
  SEXP data = R_NilValue;
  SEXP frame = data_of(env, &data);
  PROTECT(data);
  int protected_here = 1;
  // Looking up `bytes` may run R code (a promise, an active binding), which
  // may even remove `data` and run the collector: `data` stays protected, and
  // the address is taken only after the lookup.
  const double given = mapped_bytes(frame);
  // R code may run here too (stdout()), before the address is taken.
  const Output output = output_of_call(n, api.writing() != 0);
  char *base = static_cast<char *>(R_ExternalPtrAddr(data));
  // Refuses a closed or read-only mapping, and a pointer with no size; the
  // write is bounded by `bytes`.
  double bytes = -1;
  void *state = api.write_begin(data, given, &bytes);
  if (api.writing()) {
    stop("vortani_in_progress_error",
         "A write into a mapping is in progress: R code that runs inside it "
         "(a handler, `recover()`) cannot start another.");
  }
  api.refuse_outside(positions, n, bytes, "positions");
  const double *p = REAL(positions);  // checked: expanding it is the write's
  const double *v = values_of(values, n, &protected_here);

  // Whatever was waiting in the stream buffers goes out first, so that each
  // chunk starts in an empty buffer.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  protected_here++;
  fflush(NULL);

  Write w;
  begin_write(&w, base, static_cast<size_t>(bytes), p, v, state, output);
  // A file cut since it was mapped bounds the write at the first element
  // that lies past its end.
  const R_xlen_t held = held_at_start(&w, data);
  plan_write(&w, held >= 0 && 8.0 * static_cast<double>(held) < bytes
                     ? first_past(p, 0, n, held)
                     : n);
  Call call = {&w, data, held};
  R_UnwindProtect(write_chunks, &w, jumped_from_write, &call, cont);
  end_write(&w);
  raise_outcome(&w, data, n, held);
  UNPROTECT(protected_here);
  return R_NilValue;
}
