// The bus error guard: SIGBUS while touching a mapping, turned into a jump
// back to the code that touched it. Its state exists once in the process,
// here, for VortaniMap's own reads and for every package that arms it
// through the entry points of vortanimap/interface.h.
//
// A page of a mapping faults with SIGBUS when its file no longer backs it:
// the file was truncated by another process, or a write into a sparse file
// found its disk full. While armed, only faults inside the armed range and
// while a jump is watched are taken; any other bus error goes to the handler
// that was there before, as if the guard did not exist. A SIGBUS that another
// process sent (kill, sigqueue) is no fault at all: it is ignored while the
// guard is armed, which stays as it is. The jump target is the caller's: a
// sigjmp_buf in its frame, handed over by vm_fault_watch().

#include "vortanimap.h"

#include <stdint.h>

#ifdef VM_FAULT_GUARD

namespace {

// Arms nest: R code that runs inside an armed stretch (between two watches)
// may arm again. Each arm keeps what it found and its disarm puts that back;
// a fault that is not ours goes to the handler the outermost arm found.
const int kDepth = 8;

struct Frame {
  uintptr_t base;
  size_t size;
  sigjmp_buf *target;
};

struct sigaction saved;  // before the outermost arm
int depth = 0;
Frame frames[kDepth];
uintptr_t armed_base = 0;
size_t armed_size = 0;
sigjmp_buf *volatile target = NULL;

// The address of the last fault that jumped: where a copy or a gather that
// touches the mapping out of order stopped, read from the fault itself.
volatile uintptr_t fault_address = 0;

// Whether the signal was sent (kill(), sigqueue(), tgkill()) rather than
// raised by a fault of an access.
bool sent(const siginfo_t *info) {
  if (info->si_code == SI_USER) return true;
#ifdef SI_QUEUE
  if (info->si_code == SI_QUEUE) return true;
#endif
#ifdef SI_TKILL
  if (info->si_code == SI_TKILL) return true;
#endif
  return false;
}

void handler(int sig, siginfo_t *info, void *context) {
  (void)sig;
  (void)context;
  if (sent(info)) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  sigjmp_buf *jump = target;
  if (jump != NULL && at - armed_base < armed_size) {
    target = NULL;
    fault_address = at;
    siglongjmp(*jump, 1);
  }
  // Not ours: put the previous handler back and let the access fault again.
  sigaction(SIGBUS, &saved, NULL);
}

}  // namespace

void vm_fault_arm(const void *base, size_t size) {
  if (depth < kDepth) {
    Frame *frame = &frames[depth];
    frame->base = armed_base;
    frame->size = armed_size;
    frame->target = target;
  }
  if (depth == 0) {
    // SA_NODEFER: jumping out of the handler leaves SIGBUS unblocked.
    struct sigaction action;
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &action, &saved);
  }
  depth++;
  armed_base = reinterpret_cast<uintptr_t>(base);
  armed_size = size;
  target = NULL;
}

void vm_fault_watch(vm_fault_jump *jump) { target = jump; }

void vm_fault_disarm(void) {
  target = NULL;
  if (depth == 0) return;
  depth--;
  if (depth == 0) {
    armed_base = 0;
    armed_size = 0;
    sigaction(SIGBUS, &saved, NULL);
  } else if (depth < kDepth) {
    const Frame *frame = &frames[depth];
    armed_base = frame->base;
    armed_size = frame->size;
    target = frame->target;
  }
}

uintptr_t vm_fault_where(void) { return fault_address; }

#else

void vm_fault_arm(const void *base, size_t size) {
  (void)base;
  (void)size;
}
void vm_fault_watch(vm_fault_jump *jump) { (void)jump; }
void vm_fault_disarm(void) {}
uintptr_t vm_fault_where(void) { return 0; }

#endif

const vm_guard vm_own_guard = {vm_fault_arm, vm_fault_watch, vm_fault_disarm};
