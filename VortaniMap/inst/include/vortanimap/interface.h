// VortaniMap's native interface for packages that write into or read a
// mapping: the entry points it registers with R_RegisterCCallable(), and the
// version of the interface they make up.
//
// A package looks each entry point up once with
// R_GetCCallable("VortaniMap", name), after checking that "vm_interface"
// returns the VORTANIMAP_INTERFACE it was built with: a VortaniMap whose
// interface differs must not be called through these declarations. The
// state of a mapping, the record of writes under way, the position check,
// the wording of values in messages, the conditions (the bus error's among
// them) and the bus error guard live in VortaniMap's library alone.
//
// The guard: code that touches a mapping runs that work through
// vortanimap/guard.h, which arms the guard for the range the work touches,
// marks where a fault returns to and watches while the work runs, with no R
// calls in it. Where there is no SIGBUS (Windows), the guard does nothing and
// VM_FAULT_SETJMP() is always 0.
#ifndef VORTANIMAP_INTERFACE_H
#define VORTANIMAP_INTERFACE_H

#include <Rinternals.h>

#include <signal.h>
#include <stddef.h>

// Raised whenever an entry point is added, removed or changes what it does.
#define VORTANIMAP_INTERFACE 4

#if defined(SIGBUS) && defined(SA_SIGINFO) && !defined(_WIN32)
#define VM_FAULT_GUARD 1
#endif

#ifdef VM_FAULT_GUARD
#include <setjmp.h>
typedef sigjmp_buf vm_fault_jump;
// The signal mask is left alone (no system call).
#define VM_FAULT_SETJMP(jump) sigsetjmp(jump, 0)
#else
typedef int vm_fault_jump;
#define VM_FAULT_SETJMP(jump) ((void)(jump), 0)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// "vm_interface": the VORTANIMAP_INTERFACE that VortaniMap was built with.
typedef int (*vm_interface_fn)(void);

// "vm_write_begin": refuses a write into the pointer `data` that is null
// (closed), read-only, or has no size to stay within: `given` is the size
// in bytes bound next to it, -1 for none. Sets `*bytes` to the bound of the
// write (the smaller of `given` and the mapping's own size) and returns the
// mapping's state, NULL for a pointer that map_doubles() did not make.
typedef void *(*vm_write_begin_fn)(SEXP data, double given, double *bytes);

// "vm_write_enter", "vm_write_leave": count a write in before its first
// element and out after its last, however it ends, in the process's one
// record of writes under way and, for the mapping of `state` (from
// vm_write_begin; NULL for a pointer that map_doubles() did not make), in its
// own count: closing the mapping is refused in between.
typedef void (*vm_write_count_fn)(void *state);

// "vm_writing": whether a write is under way in this process (counted in and
// not yet out), into any pointer: R code that runs inside a write (a
// handler, recover()) must not start another, nor unload the library that
// runs it.
typedef int (*vm_writing_fn)(void);

// "vm_refuse_outside": refuses the call unless each of the first `n`
// positions of the double vector `positions`, truncated toward zero, lies in
// 1 to 2147483647 and within `bytes` (not looked at when negative); `name`
// is the argument in the message. The positions are read a chunk at a time,
// so a compact sequence is not expanded, and the first one outside is
// refused before any after it is looked at.
typedef void (*vm_refuse_outside_fn)(SEXP positions, int n, double bytes,
                                     const char *name);

// "vm_backed": the number of doubles of the mapping behind `data` that its
// file holds as it is now (another process may have cut it: the part of the
// last page past the file's end then reads zeros and drops what is stored
// there, without a bus error); -1 when that is not known (a pointer that
// map_doubles() did not make, a closed mapping). One system call.
typedef R_xlen_t (*vm_backed_fn)(SEXP data);

// "vm_describe": the value `x` in the words of a message, into `buf`.
typedef void (*vm_describe_fn)(SEXP x, char *buf, size_t size);

// "vm_describe_number": the double `x` as a message words it.
typedef void (*vm_describe_number_fn)(double x, char *buf, size_t size);

// "vm_describe_type": the type of `x` in words: "an integer vector", "a
// list", "a closure".
typedef vm_describe_fn vm_describe_type_fn;

// "vm_stop": ends the call with an error condition of class `kind` and the
// class shared by every error of the project, with `message` and, when
// `fields` is a named list, its elements as fields. Does not return.
typedef void (*vm_stop_fn)(const char *kind, const char *message,
                           SEXP fields);

// "vm_bus_error": ends the call with the error of a bus error, or of a file
// cut under the mapping, in a read, a summary or a write: a condition of
// class `vortani_bus_error` with `message` and the fields `position` (the
// first position not read or not written), `element` (its element in the
// call, 1-based; NA where negative: not known), `written` (the elements
// written and traced before it; negative for a read, which gives NA) and
// `cut` (whether the file was seen cut under the mapping: TRUE, FALSE, or
// NA_LOGICAL where it was not looked at). A write's `element` and `written`
// are integers, a read's `element` a double. Does not return.
typedef void (*vm_bus_error_fn)(const char *message, double position,
                                double element, double written, int cut);

// "vm_fault_arm": arms the guard for faults in [base, base + size). Arms
// nest; each disarm puts back what its arm found.
typedef void (*vm_fault_arm_fn)(const void *base, size_t size);

// "vm_fault_watch": where a fault jumps to from now on; NULL while R may run.
typedef void (*vm_fault_watch_fn)(vm_fault_jump *jump);

// "vm_fault_disarm": puts back what the last arm found.
typedef void (*vm_fault_disarm_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
