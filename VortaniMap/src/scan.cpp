// Reading every double of a mapping in order, block after block, for the
// code that computes on all of them without copying them: the summaries and
// the comparisons.
//
// The blocks are read under the bus error guard; between two blocks R may
// take an interrupt, and R code may run there. The scan counts itself as a
// read of the mapping while it runs, so that such code cannot close it.
//
// A file cut inside a page reads zeros past its end, without a bus error: a
// scan compares the mapping with what the file holds (vm_backed()) before
// and after it reads.

#include <stdint.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "vortanimap.h"
#include "vortanimap/hint.h"
#include "state.h"

namespace {

// Doubles per block: 4 MiB, read in a millisecond or less from memory, so
// that interrupts are taken at once, and large enough that what each block
// costs besides (the guard's arming, a look at whether the next one is in
// memory) is lost in it.
const R_xlen_t kBlockDoubles = 1 << 19;

// Tells the kernel that the block starting at `x` is wanted soon, so that a
// file which is not in memory is read ahead of the scan; a block in memory
// (most of a warm file) is not hinted.
void prefetch(const double *x, R_xlen_t n) {
  if (vm_hint_resident(x, 8 * (size_t)n)) return;
  vm_advise(x, 8 * (size_t)n, VM_ADVICE_WILLNEED);
}

// A scan of the mapping behind `data`: its doubles, what each block is
// handed to, and the mapping's state, in which the scan counts itself as a
// read while it runs.
struct Scan {
  const double *base;
  R_xlen_t n;
  R_xlen_t first;  // the scan starts here
  vm_visit visit;
  void *acc;
  int *state;
};

// The 0-based offset of the first double that a bus error at `fault` took
// away from the block of `count` doubles at offset `from` of `base`: the
// first on the faulting page, since a scan reads in order.
R_xlen_t first_lost(const double *base, R_xlen_t from, R_xlen_t count,
                    uintptr_t fault) {
  const uintptr_t page = vm_page_size();
  const uintptr_t start = (uintptr_t)base;
  const uintptr_t lost = fault & ~(page - 1);
  R_xlen_t k = lost <= start ? 0 : (R_xlen_t)((lost - start + 7) / 8);
  if (k < from) k = from;
  return k < from + count ? k : from + count - 1;
}

// The bus error of a scan, `message`, with the fields of a read's: the first
// position not read, and its element, the same for a scan of every position;
// `cut` as vm_bus_error() takes it.
[[noreturn]] void stop_lost(const char *message, double position, int cut) {
  vm_bus_error(message, position, position, -1, cut);
}

// The error of a scan that a bus error stopped in the block of `count`
// doubles at offset `from`.
[[noreturn]] void bus_error(const double *base, R_xlen_t from,
                            R_xlen_t count) {
  const double position =
      (double)first_lost(base, from, count, vm_fault_where()) + 1;
  char message[256];
  snprintf(message, sizeof message,
           "Position %.0f cannot be read: a bus error, where the file no "
           "longer backs the mapping (it was truncated, or its disk is "
           "full).",
           position);
  stop_lost(message, position, NA_LOGICAL);
}

SEXP scan_blocks(void *data) {
  const Scan *s = static_cast<const Scan *>(data);
  const double *base = s->base;
  const R_xlen_t n = s->n;
  for (R_xlen_t from = s->first; from < n; from += kBlockDoubles) {
    const R_xlen_t count = n - from < kBlockDoubles ? n - from : kBlockDoubles;
    if (from + count < n) {
      const R_xlen_t next = n - from - count;
      prefetch(base + from + count,
               next < kBlockDoubles ? next : kBlockDoubles);
    }
    bool more = true;
    if (!vm_guarded(vm_own_guard, base, 8 * (size_t)n, [&] {
          more = s->visit(base + from, count, s->acc);
        })) {
      bus_error(base, from, count);
    }
    if (!more) break;
    // R code may run here (an interrupt's handler that resumes, an event
    // loop's callback): the count of reads keeps it from closing the mapping.
    R_CheckUserInterrupt();
  }
  return R_NilValue;
}

// An error unless the file behind `data` holds every double of the
// mapping's `n`.
void check_held(SEXP data, R_xlen_t n) {
  const R_xlen_t held = vm_backed(data);
  if (held < 0 || held >= n) return;
  char message[256];
  snprintf(message, sizeof message,
           "The doubles from position %.0f to %.0f cannot be read: they lie "
           "past the end of the file, which another process cut to %.0f "
           "doubles while it was mapped.",
           (double)held + 1, (double)n, (double)held);
  stop_lost(message, (double)held + 1, TRUE);
}

void scan_done(void *data) {
  vm_state_leave_read(static_cast<const Scan *>(data)->state);
}

}  // namespace

R_xlen_t vm_scan(SEXP data, vm_visit visit, void *acc) {
  return vm_scan_from(data, 0, visit, acc);
}

R_xlen_t vm_scan_from(SEXP data, R_xlen_t first, vm_visit visit, void *acc) {
  Scan s = {NULL, 0, first, visit, acc, vm_state_of(data)};
  s.base = vm_doubles(data, &s.n);
  check_held(data, s.n);
  vm_state_enter_read(s.state);
  R_ExecWithCleanup(scan_blocks, &s, scan_done, &s);
  check_held(data, s.n);
  return s.n;
}
