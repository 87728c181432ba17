// Running code under the bus error guard: the one way that VortaniMap's reads
// and scans and other packages' writes touch a mapping.
//
//   vm_guard guard = {arm, watch, disarm};  // VortaniMap: vm_own_guard
//   bool ok = vm_guarded(guard, base, size, [&] { ... touch the mapping ... });
//
// vm_guarded() arms the guard for [base, base + size), runs the work watched
// and disarms; it returns false when a bus error in that range ended the work
// early. Where a write keeps the guard armed across several stretches (one
// arm, a watch per chunk, R code in between), vm_watched() runs one stretch
// under the guard already armed.
//
// The sigsetjmp() stays in the frame of vm_watched(), and the work runs in a
// frame of its own: the compiler keeps every variable of a frame that calls
// sigsetjmp() in memory, which the caller's loops and the work are spared.
// What the work stores before a bus error (a count of what it did) reaches
// memory in the order of the stores only where a signal fence orders it. A
// work that captures by reference reads each capture again after every store
// through memcpy() or a char pointer (which may alias it): its loop takes
// them as a function's arguments, or copies them into locals, first.
//
// The work touches the mapping and nothing else of R: a bus error jumps out
// of it, past any destructor.
//
// Header-only: each package that includes it gets its own copy.
#ifndef VORTANIMAP_GUARD_H
#define VORTANIMAP_GUARD_H

#include <stddef.h>

#include "interface.h"

#if defined(__GNUC__)
#define VM_GUARD_FRAME __attribute__((noinline))
#else
#define VM_GUARD_FRAME
#endif

// The guard's three entry points, as the package reaches them.
struct vm_guard {
  vm_fault_arm_fn arm;
  vm_fault_watch_fn watch;
  vm_fault_disarm_fn disarm;
};

// Calls `work` in a frame apart from that of sigsetjmp().
template <typename Work>
VM_GUARD_FRAME void vm_guard_call(Work &work) {
  work();
}

// Runs `work` watched by the guard already armed; false when a bus error in
// the armed range ended it (the guard then no longer watches).
template <typename Work>
VM_GUARD_FRAME bool vm_watched(const vm_guard &guard, Work &&work) {
  vm_fault_jump jump;
  if (VM_FAULT_SETJMP(jump) != 0) return false;
  guard.watch(&jump);
  vm_guard_call(work);
  guard.watch(NULL);
  return true;
}

// Arms the guard for the `size` bytes from `base`, runs `work` watched and
// disarms; false when a bus error in that range ended the work.
template <typename Work>
bool vm_guarded(const vm_guard &guard, const void *base, size_t size,
                Work &&work) {
  guard.arm(base, size);
  const bool ok = vm_watched(guard, work);
  guard.disarm();
  return ok;
}

#endif
