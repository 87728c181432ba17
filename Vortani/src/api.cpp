// VortaniMap's entry points, looked up (see api.h).

#include "api.h"

#include <R_ext/Rdynload.h>

namespace vortani {

// Fills the table through which the rest of the library calls VortaniMap. mmapReplaceReal() runs
// load_api() while write_begin is still NULL, so the zeroed table also serves as the "not loaded
// yet" flag. The interface number is compared before any other entry is looked up, and the
// pointers gather in a local copy that is published in one assignment.
Api api = {};

namespace {

// R_GetCCallable() raises an R error for a name that is not registered, so callers get no NULL to
// check.
DL_FUNC entry(const char *name) { return R_GetCCallable("VortaniMap", name); }

}  // namespace

// The error of another interface is raised here, as the other VortaniMap
// cannot be trusted to raise it.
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
    // The argument list grows from its tail, giving errorCondition(msg, class = klass, call =
    // NULL).
    SEXP args = PROTECT(Rf_cons(R_NilValue, R_NilValue));
    SET_TAG(args, Rf_install("call"));
    args = PROTECT(Rf_cons(klass, args));
    SET_TAG(args, Rf_install("class"));
    args = PROTECT(Rf_cons(Rf_mkString(msg), args));
    SEXP make = PROTECT(Rf_lcons(Rf_install("errorCondition"), args));
    SEXP raise = PROTECT(Rf_lang2(Rf_install("stop"), make));
    // Evaluating in the base environment keeps a user's own `stop` or `errorCondition` from being
    // picked up.
    Rf_eval(raise, R_BaseEnv);
    UNPROTECT(6);  // not reached: stop() does not return
  }
  Api a;
  a.write_begin = reinterpret_cast<vm_write_begin_fn>(entry("vm_write_begin"));
  // write_enter and write_leave share one function type, so the compiler would not notice their
  // names swapped.
  a.write_enter = reinterpret_cast<vm_write_count_fn>(entry("vm_write_enter"));
  a.write_leave = reinterpret_cast<vm_write_count_fn>(entry("vm_write_leave"));
  a.writing = reinterpret_cast<vm_writing_fn>(entry("vm_writing"));
  a.refuse_outside =
      reinterpret_cast<vm_refuse_outside_fn>(entry("vm_refuse_outside"));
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

}  // namespace vortani
