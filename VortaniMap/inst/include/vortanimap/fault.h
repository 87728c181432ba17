// Bus errors while touching a mapping, turned into a jump back to the caller.
//
// A page of a mapping faults with SIGBUS when its file no longer backs it: the
// file was truncated by another process, or a write into a sparse file found
// its disk full. Code that touches a mapping arms the guard for the range it
// touches, marks with sigsetjmp() where a fault returns to, and disarms the
// guard when it is done (or stops watching, vm_fault_watch(NULL), before it
// calls R between touches):
//
//   vm_fault_jump jump;
//   vm_fault_arm(base, size);
//   if (VM_FAULT_SETJMP(jump) == 0) {
//     vm_fault_watch(&jump);
//     ... touch the mapping, with no R calls ...
//   } else {
//     ... a bus error in [base, base + size) jumped here ...
//   }
//   vm_fault_disarm();
//
// While armed, only faults inside the range and while a jump is watched are
// taken; any other bus error goes to the handler that was there before, as if
// the guard did not exist. Where there is no SIGBUS (Windows), the guard
// compiles away and VM_FAULT_SETJMP() is always 0.
//
// Header-only: each package that includes it gets its own copy of the state.
#ifndef VORTANIMAP_FAULT_H
#define VORTANIMAP_FAULT_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#if defined(SIGBUS) && defined(SA_SIGINFO) && !defined(_WIN32)
#define VM_FAULT_GUARD 1
#include <setjmp.h>
#endif

#ifdef VM_FAULT_GUARD

typedef sigjmp_buf vm_fault_jump;
// The signal mask is left alone (no system call); the handler runs with
// SA_NODEFER, so jumping out of it leaves SIGBUS unblocked.
#define VM_FAULT_SETJMP(jump) sigsetjmp(jump, 0)

// Arms nest: R code that runs inside an armed stretch (between two watches)
// may arm again, in this package or another. Each arm keeps what it found
// and its disarm puts that back. The handler that this package's outermost
// arm found is the one a fault that is not ours goes to: inner arms of this
// package found this package's own handler.
#define VM_FAULT_DEPTH 8

struct vm_fault_frame {
  uintptr_t base;
  size_t size;
  sigjmp_buf *target;
};

static struct sigaction vm_fault_saved;  // before the outermost arm
static int vm_fault_depth = 0;
static struct vm_fault_frame vm_fault_frames[VM_FAULT_DEPTH];
static uintptr_t vm_fault_base = 0;
static size_t vm_fault_size = 0;
static sigjmp_buf *volatile vm_fault_target = NULL;

// The address of the last fault that jumped: where a copy or a gather that
// touches the mapping out of order stopped, read from the fault itself.
static volatile uintptr_t vm_fault_address = 0;

static void vm_fault_handler(int sig, siginfo_t *info, void *context) {
  (void)sig;
  (void)context;
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  sigjmp_buf *target = vm_fault_target;
  if (target != NULL && at - vm_fault_base < vm_fault_size) {
    vm_fault_target = NULL;
    vm_fault_address = at;
    siglongjmp(*target, 1);
  }
  // Not ours: put the previous handler back and let the access fault again.
  sigaction(SIGBUS, &vm_fault_saved, NULL);
}

// Installs the handler for faults in [base, base + size).
static void vm_fault_arm(const void *base, size_t size) {
  if (vm_fault_depth < VM_FAULT_DEPTH) {
    struct vm_fault_frame *frame = &vm_fault_frames[vm_fault_depth];
    frame->base = vm_fault_base;
    frame->size = vm_fault_size;
    frame->target = vm_fault_target;
  }
  if (vm_fault_depth == 0) {
    struct sigaction action;
    action.sa_sigaction = vm_fault_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &action, &vm_fault_saved);
  }
  vm_fault_depth++;
  vm_fault_base = reinterpret_cast<uintptr_t>(base);
  vm_fault_size = size;
  vm_fault_target = NULL;
}

// Where a fault jumps to from now on; NULL while R may run.
static inline void vm_fault_watch(sigjmp_buf *jump) { vm_fault_target = jump; }

// Puts back what vm_fault_arm() found: the range and watch of an outer arm,
// or the handler that was there before the outermost one.
static void vm_fault_disarm(void) {
  vm_fault_target = NULL;
  if (vm_fault_depth == 0) return;
  vm_fault_depth--;
  if (vm_fault_depth == 0) {
    vm_fault_base = 0;
    vm_fault_size = 0;
    sigaction(SIGBUS, &vm_fault_saved, NULL);
  } else if (vm_fault_depth < VM_FAULT_DEPTH) {
    const struct vm_fault_frame *frame = &vm_fault_frames[vm_fault_depth];
    vm_fault_base = frame->base;
    vm_fault_size = frame->size;
    vm_fault_target = frame->target;
  }
}

#else

typedef int vm_fault_jump;
#define VM_FAULT_SETJMP(jump) ((void)(jump), 0)
static const uintptr_t vm_fault_address = 0;
static inline void vm_fault_arm(const void *base, size_t size) {
  (void)base;
  (void)size;
}
static inline void vm_fault_watch(vm_fault_jump *jump) { (void)jump; }
static inline void vm_fault_disarm(void) {}

#endif

#endif
