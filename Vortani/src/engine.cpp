// The chunk engine of the traced write (see engine.h and replace.cpp).
//
// A chunk is staged first: each element's old value is read, its line
// formatted and its new value stored, so that repeated positions see the
// values before them and a page that its file no longer backs (a truncated
// file, a sparse file on a full disk) strikes before any of the chunk's lines
// go out. The old values are then put back, the lines printed, and the new
// values stored again. R code can run between chunks (an interrupt, a time
// limit, a calling handler, recover()); it then finds the array equal to a
// replay of the lines printed so far, and a jump back to R leaves it so. The
// print itself runs with interrupts suspended, so that the errno it leaves is
// that of its write alone. Every store into the mapping, the put-back of old
// values included, runs under the guard, armed once for the write and
// watched a stretch at a time (vm_watched()).

#include "engine.h"

#include <R_ext/GraphicsEngine.h>  // R_interrupts_suspended

#include <vortanimap/guard.h>

#include <atomic>

#include <errno.h>
#include <string.h>

#if defined(VORTANI_POSIX)
#include <fcntl.h>
#endif

#include "api.h"
#include "trace.h"

namespace vortani {

namespace {

// A hint to fetch the cache line at an address about to be written.
#if defined(__GNUC__)
#define VORTANI_PREFETCH(address) __builtin_prefetch(address, 1, 3)
#else
#define VORTANI_PREFETCH(address) ((void)(address))
#endif

// The largest chunk's old values, offsets and text; a call uses them while
// no other write can start (VortaniMap's record of a write under way).
struct Staging {
  int64_t offset[kFileChunkElements];
  double old[kFileChunkElements];
  char text[kFileChunkBytes + kLineMax];
};
Staging staging;

// The byte offset of the double at the checked position `p`.
inline int64_t offset_of(double p) {
  return 8 * (static_cast<int64_t>(static_cast<int>(p)) - 1);
}

// Stages elements `from` up to `to` of the chunk: reads each old value,
// formats its line and stores its new value, until a line would not fit the
// chunk (returns true). `count` and `used` follow each element, so that a bus
// error leaves them counting the elements staged before it.
bool stage_elements(Write *w, int from, int to, Counter *counter) {
  // What the loop reads of `w`, in locals: the fences below make the
  // compiler load again whatever lies in memory after each element. With
  // these loads, calls on one core took 4% longer at 10^3 elements into
  // /dev/null and 5-8% longer at 10^5 into a file (bench/floors-measure.R's
  // setup, each beside R's floor in its process).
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
  bool full = false;
  for (int i = from; i < to; i++) {
    const int j = i - done;
    char *const at = base + offset[j];
    double old;
    memcpy(&old, at, sizeof old);
    char *const line_end =
        put_trace(out, end, counter, p[i],
                  static_cast<int>(offset[j] >> 3) + 1, v[i], old);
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
  return full;
}

// Stores the `count` values from `v` at the byte offsets `offset` of `base`,
// in order. The loop is a function's, its arguments its own: a work of the
// guard that reads what it captured by reference reads it again after each
// store through memcpy() (which may alias anything).
inline void store_values(char *base, const int64_t *offset, const double *v,
                         int count) {
  for (int j = 0; j < count; j++) {
    memcpy(base + offset[j], &v[j], sizeof(double));
  }
}

// Puts the staged elements' old values back, last first.
inline void put_back(Write *w) {
  char *const base = w->base;
  const int64_t *const offset = w->offset;
  const double *const old = w->old;
  for (int j = w->count - 1; j >= 0; j--) {
    memcpy(base + offset[j], &old[j], sizeof(double));
  }
}

// The put-back once a bus error struck it: the file was cut since the chunk
// was staged. It is done again element by element, each one that faults (its
// page is no longer in the file) skipped; putting back again what was put
// back already leaves the same values. The write then ends without printing
// the chunk.
void put_back_cut(Write *w) {
  w->fault = kFaultPuttingBack;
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
  w->fault = kNoFault;
  w->putting_back = 0;
  Counter counter;
  set_counter(&counter, w->done);
  const int most = w->n - w->done < w->elements ? w->n - w->done : w->elements;
  // In a large file each element is a miss in the caches and the TLB. The
  // next chunk's first elements (as many as a small chunk holds) are fetched
  // into the cache now, so that their misses overlap with this chunk's
  // print; each stretch's elements are fetched again just before their
  // reads, as the print evicts part of what was fetched. Without both
  // fetches, calls of 10^6 random elements into a file took 2.2 times as long
  // on one core, and 2-8% longer at 10^5; at 10^3 into /dev/null (a file of
  // two pages) they cost 3%. A prefetch never faults.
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
      w->fault = kFaultStaging;
    }
    vm_hint_after(&w->hint);
    if (w->fault == kFaultStaging) put_back_guarded(w);
    if (full || w->fault != kNoFault) return;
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
  w->fault = kFaultStoring;
}

// Stores the printed chunk's new values, in order. Its pages were touched
// moments ago; a bus error now ends the stores at the element it struck (see
// store_chunk_cut()). With no count kept element by element, the loop is
// plain stores (calls took 2-3% less time than with a count and two fences
// per element).
void store_chunk(Write *w) {
  if (!vm_watched(api.guard, [&] {
        store_values(w->base, w->offset, w->v + w->done, w->count);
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

}  // namespace

void begin_write(Write *w, char *base, size_t size, const double *p,
                 const double *v, void *state, const Output &output) {
  w->base = base;
  w->size = size;
  w->p = p;
  w->v = v;
  w->n = 0;
  w->state = state;
  w->limit = output.bytes;
  w->elements = output.elements;
  w->locked = output.locked;
  w->holding = false;
  w->offset = staging.offset;
  w->old = staging.old;
  w->text = staging.text;
  w->done = 0;
  w->count = 0;
  w->fault = kNoFault;
  w->failed = 0;
  w->printing = 0;
  w->printed = 0;
  w->suspended = R_interrupts_suspended;
  w->putting_back = 0;
  w->cut_at = 0;
  api.write_enter(state);
  api.guard.arm(base, size);
}

void plan_write(Write *w, int n) {
  w->n = n;
  vm_hint_start(&w->hint, w->base, w->size, w->p, n);
}

// It runs under R_UnwindProtect(), a single one for the whole write: Rprintf
// may jump back to R instead of printing (an interrupt, a time limit), and the
// chunk it was given is then not stored, so the array holds what the printed
// lines say.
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
    if (w->fault == kFaultPuttingBack) return R_NilValue;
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
    if (w->fault != kNoFault) return R_NilValue;
  }
  return R_NilValue;
}

bool jumped_from_print(Write *w) {
  if (w->printing == 0) return false;
  w->printing = 0;
  R_interrupts_suspended = w->suspended;
  return true;
}

void end_write(Write *w) {
  release_stdout(w);
  vm_hint_stop(&w->hint);
  api.guard.disarm();
  api.write_leave(w->state);
}

bool readable(const char *at) {
  return vm_watched(api.guard, [&] {
    (void)*reinterpret_cast<const volatile char *>(at);
  });
}

int first_past(const double *p, int from, int n, R_xlen_t held) {
  const double end = static_cast<double>(held) + 1;
  for (int i = from; i < n; i++) {
    if (p[i] >= end) return i;
  }
  return n;
}

}  // namespace vortani
