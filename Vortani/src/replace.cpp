// The .Call routine mmapReplaceReal(): the scatter write into a mapped array
// of doubles, with its trace.
//
// R code hands over `positions`, `values` and an environment `env` that binds
// `data` to an external pointer at the first element of the array. Every
// element is checked before the first one is touched, so a refused call prints
// nothing and leaves the array alone. An accepted call then, element by
// element, reads the old value, stores the new one and prints a trace line
// ("i %d p %f p2 %d v %f o %f\n", formatted by trace.h).
//
// The lines go to Rprintf a chunk at a time, and the trace stays a faithful
// log of what was written, also when a call is cut short:
//
// - A chunk is staged first: each element's old value is read, its line
//   formatted and its new value stored, so that repeated positions see the
//   values before them and a page that its file no longer backs (a truncated
//   file, a sparse file on a full disk) strikes before any of the chunk's
//   lines go out. The old values are then put back, the lines printed, and
//   the new values stored again. R code can run between chunks (an
//   interrupt, a time limit, a calling handler, recover()); it then finds
//   the array equal to a replay of the lines printed so far, and a jump back
//   to R leaves it so. The print itself runs with interrupts suspended, so
//   that the errno it leaves is that of its write alone.
// - While a write is under way it cannot be started again from such R code,
//   and a mapping made by map_doubles() cannot be closed.
// - A bus error ends the call with an R error (a `vortani_bus_error`
//   condition) once the elements before it have been written and printed;
//   every store into the mapping, the put-back of old values included, runs
//   under the guard.
// - The write is bounded by `bytes` next to `data`, and by the mapping's own
//   size where `data` is a mapping made by map_doubles(); a pointer with
//   neither is refused. For a mapping, the file's size as it is bounds it
//   too: a file cut inside a page takes stores past its end without a bus
//   error and drops them. Its size is looked at when the write ends (one
//   system call), when a bus error ends it, and when it begins if the page
//   of the mapping's last byte is gone: an element that the file does not
//   hold ends the call with a bus error.
// - On a pipe, a socket, a terminal or a device, and into a sink(), each
//   chunk fits the C library's stream buffer (1 KiB on a terminal, 4 KiB at
//   the least elsewhere) and is flushed on its own, so it reaches the output
//   in one write of whole lines: several processes that share one stdout
//   interleave line by line. Into a regular file (stdout, no sink) a chunk
//   holds up to 4096 elements, and processes that share the file take turns
//   for each chunk's print (see output_of_call()). A chunk whose output fails
//   (a full disk, a pipe that would block) ends the call with an R error, and
//   its elements are not written.
// - R code runs only where the write looks for an interrupt, before a chunk
//   is staged: before each chunk into a regular file (large chunks), before
//   every 16th elsewhere, so a call returns within a chunk's time of the
//   signal (R's printing, which would look once in 100 prints, runs with
//   interrupts suspended).
//
// What the call knows of a mapping besides its address (closed, read-only,
// its size, a write under way), the check of the positions, the words for
// values in messages, the errors and the bus error guard are VortaniMap's:
// its entry points are looked up once, on the first call, and only from a
// VortaniMap whose interface is the one this was built for. VortaniMap keeps
// its library loaded while this one is loaded, so they stay valid.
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
#include <R_ext/GraphicsEngine.h>  // R_interrupts_suspended
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rversion.h>

#include <vortanimap/guard.h>
#include <vortanimap/hint.h>
#include <vortanimap/interface.h>

#include <atomic>

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define VORTANI_POSIX 1
#endif

#include "trace.h"

extern "C" {

// R's symbol `data`, stored by every call before the lookup.
attribute_visible SEXP mmap_dataSymbol = NULL;

attribute_visible SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env);

}  // extern "C"

namespace {

using vortani::Counter;
using vortani::kLineMax;
using vortani::put_trace;
using vortani::set_counter;

// A hint to fetch the cache line at an address about to be written.
#if defined(__GNUC__)
#define VORTANI_PREFETCH(address) __builtin_prefetch(address, 1, 3)
#else
#define VORTANI_PREFETCH(address) ((void)(address))
#endif

// VortaniMap's entry points (vortanimap/interface.h), NULL until the first
// call has looked them up.
struct Api {
  vm_write_begin_fn write_begin;
  vm_write_count_fn write_enter;
  vm_write_count_fn write_leave;
  vm_check_positions_fn check_positions;
  vm_backed_fn backed;
  vm_describe_fn describe;
  vm_describe_number_fn describe_number;
  vm_describe_type_fn describe_type;
  vm_stop_fn stop;
  vm_bus_error_fn bus_error;
  vm_guard guard;
};
Api api = {};

DL_FUNC entry(const char *name) { return R_GetCCallable("VortaniMap", name); }

// Looks the entry points up, after refusing a VortaniMap whose interface is
// not the one this library was built for. That error is raised here, as the
// other VortaniMap cannot be trusted to raise it.
void load_api() {
  const int found = reinterpret_cast<vm_interface_fn>(entry("vm_interface"))();
  if (found != VORTANIMAP_INTERFACE) {
    char msg[512];
    snprintf(msg, sizeof msg,
             "Vortani was built for VortaniMap's native interface %d, but the "
             "VortaniMap loaded has interface %d: reinstall Vortani from "
             "source against this VortaniMap.",
             VORTANIMAP_INTERFACE, found);
    SEXP klass = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(klass, 0, Rf_mkChar("vortani_interface_error"));
    SET_STRING_ELT(klass, 1, Rf_mkChar("vortani_error"));
    SEXP args = PROTECT(Rf_cons(R_NilValue, R_NilValue));
    SET_TAG(args, Rf_install("call"));
    args = PROTECT(Rf_cons(klass, args));
    SET_TAG(args, Rf_install("class"));
    args = PROTECT(Rf_cons(Rf_mkString(msg), args));
    SEXP make = PROTECT(Rf_lcons(Rf_install("errorCondition"), args));
    SEXP raise = PROTECT(Rf_lang2(Rf_install("stop"), make));
    Rf_eval(raise, R_BaseEnv);
    UNPROTECT(6);  // not reached: stop() does not return
  }
  Api a;
  a.write_begin = reinterpret_cast<vm_write_begin_fn>(entry("vm_write_begin"));
  a.write_enter = reinterpret_cast<vm_write_count_fn>(entry("vm_write_enter"));
  a.write_leave = reinterpret_cast<vm_write_count_fn>(entry("vm_write_leave"));
  a.check_positions =
      reinterpret_cast<vm_check_positions_fn>(entry("vm_check_positions"));
  a.backed = reinterpret_cast<vm_backed_fn>(entry("vm_backed"));
  a.describe = reinterpret_cast<vm_describe_fn>(entry("vm_describe"));
  a.describe_number =
      reinterpret_cast<vm_describe_number_fn>(entry("vm_describe_number"));
  a.describe_type =
      reinterpret_cast<vm_describe_type_fn>(entry("vm_describe_type"));
  a.stop = reinterpret_cast<vm_stop_fn>(entry("vm_stop"));
  a.bus_error = reinterpret_cast<vm_bus_error_fn>(entry("vm_bus_error"));
  a.guard.arm = reinterpret_cast<vm_fault_arm_fn>(entry("vm_fault_arm"));
  a.guard.watch = reinterpret_cast<vm_fault_watch_fn>(entry("vm_fault_watch"));
  a.guard.disarm =
      reinterpret_cast<vm_fault_disarm_fn>(entry("vm_fault_disarm"));
  api = a;  // complete, or not at all when a lookup failed
}

// Ends the call with VortaniMap's error of class `kind`, the message
// formatted as by snprintf().
template <typename... Args>
[[noreturn]] void stop(const char *kind, const char *format, Args... args) {
  char message[1024];
  snprintf(message, sizeof message, format, args...);
  api.stop(kind, message, R_NilValue);
  Rf_error("%s", message);  // not reached: vm_stop() does not return
}
[[noreturn]] void stop(const char *kind, const char *message) {
  api.stop(kind, message, R_NilValue);
  Rf_error("%s", message);  // not reached: vm_stop() does not return
}

// The largest mapping an address can reach, in bytes.
const double kMaxBytes = static_cast<double>(PTRDIFF_MAX);

// Whether a write is under way in this process: R code that runs inside one
// cannot start another.
bool writing = false;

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

// The trace lines of one chunk take fewer bytes than this: the C library's
// buffer of a stream to a file or a pipe (4096 bytes at the least) or, on a
// terminal, its line buffer (1024 bytes). A chunk that fits the buffer
// reaches the output in one write.
const int kChunk = 4096;
const int kChunkTerminal = 1024;

// Elements in one such chunk at most: about as many as a chunk of the
// shortest lines (42 bytes) holds.
const int kChunkElements = 96;

// The chunks into a regular file: up to 4096 elements (what a kill or a full
// disk can leave between the file and its trace) and their lines under
// 1 MiB, so that the write's system calls cost next to nothing beside its
// bytes.
const int kFileChunk = 1 << 20;
const int kFileChunkElements = 4096;

// The largest chunk's old values, offsets and text; a call uses them while
// no other write can start (`writing`).
struct Staging {
  int64_t offset[kFileChunkElements];
  double old[kFileChunkElements];
  char text[kFileChunk + kLineMax];
};
Staging staging;

// What a call's output takes: chunks of fewer than `bytes` bytes of lines and
// at most `elements` elements, and whether each chunk's print takes its turn
// under a lock on the output file.
struct Output {
  int bytes;
  int elements;
  bool locked;
};

#if defined(VORTANI_POSIX)
// Takes (F_WRLCK) or gives back (F_UNLCK) the lock on the whole file behind
// stdout; returns whether that worked. A POSIX record lock belongs to a
// process (forked workers do not inherit it) and goes with it when it ends,
// however it ends.
bool lock_stdout(short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(STDOUT_FILENO, F_SETLKW, &lock);
  } while (rc == -1 && errno == EINTR);
  return rc == 0;
}

// Whether R's output goes into a sink(): R's API tells it through R code
// alone, stdout() being the connection that output goes to (the console is
// connection 1). It takes well under a microsecond.
bool sinking() {
  SEXP call = PROTECT(Rf_lang1(Rf_install("stdout")));
  SEXP con = Rf_eval(call, R_BaseEnv);
  const bool sink =
      TYPEOF(con) != INTSXP || XLENGTH(con) != 1 || INTEGER(con)[0] != 1;
  UNPROTECT(1);
  return sink;
}
#endif

// The chunks of a call of `n` elements. Into a regular file behind stdout,
// with no sink, they are large. The C library hands a text larger than its
// buffer to the file in up to three writes (a buffer's worth, whole buffers,
// the rest), which may cut a line; several processes that print into the
// file take turns for each chunk under a lock on it, so that their lines stay
// whole. Where the file takes no lock (a file system without them, stdout
// open for reading only) the chunks stay small. Elsewhere they fit the
// stream's buffer: a sink()'s file (its descriptor is not within R's API) and
// what is not a regular file, where a write of up to PIPE_BUF bytes into a
// pipe is whole. A call of one small chunk looks no further.
Output output_of_call(int n) {
  Output out = {kChunk, kChunkElements, false};
#if defined(VORTANI_POSIX)
  if (isatty(STDOUT_FILENO)) out.bytes = kChunkTerminal;
  struct stat st;
  // Inside a write (R code that runs in its print) the call is refused
  // further on; the lock that the print holds stays as it is.
  if (!writing && n > kChunkElements && fstat(STDOUT_FILENO, &st) == 0 &&
      S_ISREG(st.st_mode) && !sinking() && lock_stdout(F_WRLCK)) {
    lock_stdout(F_UNLCK);
    out.bytes = kFileChunk;
    out.elements = kFileChunkElements;
    out.locked = true;
  }
#else
  (void)n;
#endif
  return out;
}

// The byte offset of the double at the checked position `p`.
inline int64_t offset_of(double p) {
  return 8 * (static_cast<int64_t>(static_cast<int>(p)) - 1);
}

// One call's write, chunk by chunk.
struct Write {
  char *base;
  const double *p;
  const double *v;
  int n;
  void *state;  // of a mapping made by map_doubles(), else NULL
  vm_hint hint;
  int limit;     // bytes that a chunk stays below
  int elements;  // elements in a chunk at most
  bool locked;   // each chunk's print takes the lock on stdout
  bool holding;  // and holds it now
  int done;      // elements written and printed

  // The chunk from element `done` on.
  int count;    // elements staged
  int used;     // bytes of their lines
  int faulted;  // a bus error struck element done + count
  int failed;   // the errno of the chunk's failed output, else 0
  int putting_back;  // the staged chunk's old values are being put back
  int cut;           // a bus error struck while they were
  int64_t cut_at;    // the byte offset it struck first
  int64_t *offset;   // the staging's, for `elements`
  double *old;
  char *text;

  int printing;        // the chunk is being printed
  unsigned printed;    // chunks printed so far
  Rboolean suspended;  // R_interrupts_suspended before the print
};

// Stages elements `from` up to `to` of the chunk: reads each old value,
// formats its line and stores its new value, until a line would not fit the
// chunk (returns true). `count` and `used` follow each element, so that a bus
// error leaves them counting the elements staged before it.
bool stage_elements(Write *w, int from, int to, Counter *counter) {
  // What the loop reads of `w`, in locals: the fences below make the
  // compiler load again whatever lies in memory after each element (with
  // these loads, calls took 1.5-2% longer). The counter too, whose copy
  // stays in registers (calls took 1-2% less time).
  char *const base = w->base;
  const double *const p = w->p;
  const double *const v = w->v;
  const int64_t *const offset = w->offset;
  double *const old_values = w->old;
  const int done = w->done;
  const int limit = w->limit;
  char *const text = w->text;
  char *const end = text + w->limit + kLineMax;
  char *out = text + w->used;
  Counter c = *counter;
  bool full = false;
  for (int i = from; i < to; i++) {
    const int j = i - done;
    char *const at = base + offset[j];
    double old;
    memcpy(&old, at, sizeof old);
    char *const line_end = put_trace(
        out, end, &c, p[i], static_cast<int>(offset[j] >> 3) + 1, v[i], old);
    if (line_end - text >= limit) {
      full = true;
      break;
    }
    memcpy(at, &v[i], sizeof v[i]);
    old_values[j] = old;
    out = line_end;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    w->used = static_cast<int>(out - text);
    w->count = j + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  *counter = c;
  return full;
}

// Puts the staged elements' old values back, last first.
inline void put_back(Write *w) {
  for (int j = w->count - 1; j >= 0; j--) {
    memcpy(w->base + w->offset[j], &w->old[j], sizeof w->old[j]);
  }
}

// The put-back once a bus error struck it: the file was cut since the chunk
// was staged. It is done again element by element, each one that faults (its
// page is no longer in the file) skipped; putting back again what was put
// back already leaves the same values. The write then ends without printing
// the chunk.
void put_back_cut(Write *w) {
  w->cut = 1;
  w->cut_at = -1;
  for (int j = w->count - 1; j >= 0; j--) {
    char *const at = w->base + w->offset[j];
    const double *const old = &w->old[j];
    if (!vm_watched(api.guard, [&] { memcpy(at, old, sizeof *old); }) &&
        w->cut_at < 0) {
      w->cut_at = w->offset[j];
    }
  }
  // The file was cut and extended again in between: no element faults now.
  if (w->cut_at < 0) w->cut_at = w->offset[w->count - 1];
}

// The put-back after a bus error ended the staging, under a guard of its
// own.
void put_back_guarded(Write *w) {
  if (!vm_watched(api.guard, [&] { put_back(w); })) put_back_cut(w);
}

// Stages the chunk from element `done` on, in stretches that the hints
// choose, and puts its old values back; a bus error ends it at the element
// it struck. The put-back of a chunk staged in full runs under the watch of
// its last stretch (a guard of its own cost calls 0.7-2% more time).
void stage_chunk(Write *w) {
  w->count = 0;
  w->used = 0;
  w->faulted = 0;
  w->putting_back = 0;
  Counter counter;
  set_counter(&counter, w->done);
  const int most = w->n - w->done < w->elements ? w->n - w->done : w->elements;
  // In a large file each element is a miss in the caches and the TLB. The
  // next chunk's first elements (as many as a small chunk holds) are fetched
  // into the cache now, so that their misses overlap with this chunk's
  // print; each stretch's elements are fetched again just before their
  // reads, as the print evicts part of what was fetched (without this second
  // fetch, calls of 10^6 random elements took 7-15% longer). A prefetch
  // never faults.
  const int next = w->n - w->done - most < kChunkElements
                       ? w->n
                       : w->done + most + kChunkElements;
  for (int i = w->done + most; i < next; i++) {
    VORTANI_PREFETCH(w->base + offset_of(w->p[i]));
  }
  while (w->count < most) {
    const int from = w->done + w->count;
    const int to =
        static_cast<int>(vm_hint_end_of(&w->hint, from, most - w->count));
    for (int i = from; i < to; i++) {
      const int j = i - w->done;
      w->offset[j] = offset_of(w->p[i]);
      VORTANI_PREFETCH(w->base + w->offset[j]);
    }
    vm_hint_before(&w->hint, from, to);
    bool full = false;
    const bool staged = vm_watched(api.guard, [&] {
      full = stage_elements(w, from, to, &counter);
      if (full || w->count == most) {
        w->putting_back = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        put_back(w);
      }
    });
    if (!staged && w->putting_back) {
      put_back_cut(w);
    } else if (!staged) {
      w->faulted = 1;
    }
    vm_hint_after(&w->hint);
    if (w->faulted) put_back_guarded(w);
    if (full || w->faulted || w->cut) return;
  }
}

// The stores of the printed chunk once a bus error struck them (the file was
// truncated since the chunk was staged): done again from the first, each
// under a guard of its own, up to the first that faults, which ends the
// chunk's count. Storing again what was stored already leaves the same
// values, in the same order.
void store_chunk_cut(Write *w) {
  int stored = 0;
  for (; stored < w->count; stored++) {
    char *const at = w->base + w->offset[stored];
    const double *const v = &w->v[w->done + stored];
    if (!vm_watched(api.guard, [&] { memcpy(at, v, sizeof *v); })) break;
  }
  w->count = stored;
  w->faulted = 2;
}

// Stores the printed chunk's new values, in order. Its pages were touched
// moments ago; a bus error now ends the stores at the element it struck (see
// store_chunk_cut()). With no count kept element by element, the loop is
// plain stores (calls took 2-3% less time than with a count and two fences
// per element).
void store_chunk(Write *w) {
  char *const base = w->base;
  const int64_t *const offset = w->offset;
  const double *const v = w->v + w->done;
  const int count = w->count;
  if (!vm_watched(api.guard, [&] {
        for (int j = 0; j < count; j++) {
          memcpy(base + offset[j], &v[j], sizeof(double));
        }
      })) {
    store_chunk_cut(w);
  }
}

// Takes the lock on stdout for the chunk's print, when the call's chunks
// take turns. Should it fail now, the chunk is printed all the same.
void take_stdout(Write *w) {
#if defined(VORTANI_POSIX)
  if (w->locked) w->holding = lock_stdout(F_WRLCK);
#endif
}

// Gives back the lock on stdout that the chunk's print took.
void release_stdout(Write *w) {
#if defined(VORTANI_POSIX)
  if (w->holding) lock_stdout(F_UNLCK);
#endif
  w->holding = false;
}

// Ends the write, however it ends.
void end_write(Write *w) {
  release_stdout(w);
  vm_hint_stop(&w->hint);
  api.guard.disarm();
  api.write_leave(w->state);
  writing = false;
}

// 0 when the chunk just printed reached the output, which left `err` in
// errno, else `err`, the errno of the write that failed. R's console and its
// file connections (sink()) write and flush after each print without looking
// at the result: a failure (a full disk, a pipe that would block, a closed
// stdout) shows only in the errno that the failed write left (it was cleared
// before the print). Success is
// an errno that no write sets: none, or ENOTTY, which the C library leaves
// when it first looks at whether a stream is a terminal. Every other value
// is a failed output.
int output_error(int err) { return err == 0 || err == ENOTTY ? 0 : err; }

// Prints the staged chunk; returns 0 when it reached the output, else the
// errno of the write that failed. Rprintf() would take interrupts and run
// event handlers (R code: file.exists(), a tcltk timer) before it writes,
// leaving their errno behind; with interrupts suspended it only writes, and
// they wait for the next check, before the next chunk.
int print_chunk(Write *w) {
  w->suspended = R_interrupts_suspended;
  R_interrupts_suspended = TRUE;
  w->printing = 1;
  errno = 0;
  Rprintf("%s", w->text);
  const int err = errno;
  w->printing = 0;
  R_interrupts_suspended = w->suspended;
  return output_error(err);
}

// The write's chunks, one after another, until every element is written, a
// bus error strikes or the output fails. It runs under R_UnwindProtect(), a
// single one for the whole write: Rprintf may jump back to R instead of
// printing (an interrupt, a time limit), and the chunk it was given is then
// not stored, so the array holds what the printed lines say.
SEXP write_chunks(void *data) {
  Write *w = static_cast<Write *>(data);
  while (w->done < w->n) {
    // Interrupts, time limits and event handlers: R code that may jump.
    // Before each large chunk, and every 16th small one (a look before each
    // took 1-2% of a call's time).
    if (w->done > 0 &&
        (w->elements > kChunkElements || (w->printed & 15) == 0)) {
      R_CheckUserInterrupt();
    }
    stage_chunk(w);
    if (w->cut) return R_NilValue;
    if (w->count > 0) {
      w->text[w->used] = '\0';
      take_stdout(w);
      w->failed = print_chunk(w);
      release_stdout(w);
      w->printed++;
      if (w->failed != 0) return R_NilValue;
      store_chunk(w);
      w->done += w->count;
    }
    if (w->faulted) return R_NilValue;
  }
  return R_NilValue;
}

// Whether the byte at `at` of the mapping, within the armed guard, can be
// read: its file backs it.
bool readable(const char *at) {
  return vm_watched(api.guard, [&] {
    (void)*reinterpret_cast<const volatile char *>(at);
  });
}

// The first of the elements from..n - 1 whose position `p` lies past `held`
// doubles, else n.
int first_past(const double *p, int from, int n, R_xlen_t held) {
  const double end = static_cast<double>(held) + 1;
  for (int i = from; i < n; i++) {
    if (p[i] >= end) return i;
  }
  return n;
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

// Ends the write when R jumps out of it. A jump out of the print itself is
// the trace output failing: a connection that raises an R error of its own
// when its write fails (an xzfile() sink on a full disk) jumps with the
// errno of that write still set, and R's handler of SIGPIPE (a pipe whose
// reader has gone) raises "ignoring SIGPIPE signal" inside the write, before
// it returns EPIPE. The call then ends with the error that says so in place
// of R's. A jump from the check before the print (an interrupt, a time
// limit, an error of a handler) goes on as it is. The jump's context has
// ended when this runs, so a new error may start here.
void jumped_from_write(void *data, Rboolean jump) {
  if (!jump) return;
  const int err = errno;
  Write *w = static_cast<Write *>(data);
  const bool printing = w->printing != 0;
  if (printing) {
    w->printing = 0;
    R_interrupts_suspended = w->suspended;
  }
  end_write(w);
  if (printing) {
    trace_error(output_error(err) != 0 && err != EINTR ? err : EPIPE,
                w->p[w->done], w->done, w->count);
  }
}

}  // namespace

SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env) {
  if (api.write_begin == NULL) load_api();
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
  mmap_dataSymbol = Rf_install("data");
  SEXP frame = binding_frame(env, mmap_dataSymbol);
  if (frame == R_EmptyEnv) {
    stop("vortani_argument_error",
         "`env` binds no `data`, neither itself nor in an enclosing "
         "environment.");
  }
  SEXP data = PROTECT(bound_value(frame, mmap_dataSymbol));
  if (TYPEOF(data) != EXTPTRSXP) {
    char what[96];
    api.describe(data, what, sizeof what);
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
  // Looking up `bytes` may run R code (a promise, an active binding), which
  // may even remove `data` and run the collector: `data` stays protected, and
  // the address is taken only after the lookup.
  const double given = mapped_bytes(frame);
  // R code may run here too (stdout()), before the address is taken.
  const Output output = output_of_call(n);
  char *base = static_cast<char *>(R_ExternalPtrAddr(data));
  // Refuses a closed or read-only mapping, and a pointer with no size; the
  // write is bounded by `bytes`.
  double bytes = -1;
  void *state = api.write_begin(data, given, &bytes);
  if (writing) {
    stop("vortani_in_progress_error",
         "A write into a mapping is in progress: R code that runs inside it "
         "(a handler, `recover()`) cannot start another.");
  }
  api.check_positions(positions, n, bytes, "positions");
  int protected_here = 2;
  const double *p = REAL(positions);  // checked: expanding it is the write's
  const double *v = REAL_OR_NULL(values);
  if (v == NULL && XLENGTH(values) == n) {
    v = REAL(values);
  } else if (v == NULL) {  // only the first n of a longer ALTREP vector
    SEXP first = PROTECT(Rf_allocVector(REALSXP, n));
    protected_here++;
    REAL_GET_REGION(values, 0, n, REAL(first));
    v = REAL(first);
  }

  // Whatever was waiting in the stream buffers goes out first, so that each
  // chunk starts in an empty buffer.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  fflush(NULL);

  Write w;
  w.base = base;
  w.p = p;
  w.v = v;
  w.state = state;
  w.limit = output.bytes;
  w.elements = output.elements;
  w.locked = output.locked;
  w.holding = false;
  w.offset = staging.offset;
  w.old = staging.old;
  w.text = staging.text;
  w.done = 0;
  w.count = 0;
  w.faulted = 0;
  w.failed = 0;
  w.printing = 0;
  w.printed = 0;
  w.suspended = R_interrupts_suspended;
  w.putting_back = 0;
  w.cut = 0;
  w.cut_at = 0;
  const size_t size = static_cast<size_t>(bytes);
  writing = true;
  api.write_enter(state);
  api.guard.arm(base, size);

  // A file cut since it was mapped bounds the write at the first element
  // that lies past its end. A cut that took the page of the mapping's last
  // byte faults when that byte is read, and only then is the file's size
  // looked up (a system call); a cut inside that page is found at the end.
  R_xlen_t held = static_cast<R_xlen_t>(size / 8);
  if (state != NULL && size > 0 && !readable(base + size - 1)) {
    held = api.backed(data);
  }
  const int reach = held >= 0 && 8.0 * static_cast<double>(held) < bytes
                        ? first_past(p, 0, n, held)
                        : n;
  w.n = reach;
  vm_hint_start(&w.hint, base, size, p, reach);

  R_UnwindProtect(write_chunks, &w, jumped_from_write, &w, cont);
  end_write(&w);

  // Cut meanwhile, the file dropped the stores past its new end, also those
  // that no bus error stopped (inside its last page).
  const R_xlen_t now = state != NULL ? api.backed(data) : -1;
  const bool shrunk = now >= 0 && now < held;
  const int lost = shrunk ? first_past(p, 0, w.done, now) : w.done;
  if (lost < w.done) {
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
             value, lost + 1, (long long)now, before, w.done);
    bus_error(msg, p[lost], lost, true);
  }
  if (w.failed != 0) trace_error(w.failed, p[w.done], w.done, w.count);
  if (w.done < n) {  // a bus error, or the file's end, ended the elements
    const int i = w.done;
    char value[64];
    api.describe_number(p[i], value, sizeof value);
    char before[64];
    written_before(i, before, sizeof before);
    char msg[512];
    if (i == reach && !w.faulted && !w.cut) {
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
               w.faulted == 2 ? " Its line was printed, as were those of "
                                "the rest of its chunk."
                              : "",
               before);
    } else if (w.cut) {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: the "
               "file was cut during the write (a bus error at offset %lld, "
               "where the file no longer backs the mapping). %s%s",
               value, i + 1, (long long)(w.cut_at / 8), before,
               i > 0 ? " The file keeps those of them that lie within its "
                       "new size only."
                     : "");
    } else {
      snprintf(msg, sizeof msg,
               "Position %s (element %d of the write) was not written: a "
               "bus error at offset %d, where the file no longer backs the "
               "mapping (it was truncated, or its disk is full).%s %s",
               value, i + 1, (int)p[i] - 1,
               w.faulted == 2 ? " Its line was printed, as were those of "
                                "the rest of its chunk."
                              : "",
               before);
    }
    bus_error(msg, p[i], i, w.cut != 0 || shrunk || i == reach);
  }
  UNPROTECT(protected_here);
  return R_NilValue;
}
