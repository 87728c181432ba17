// VortaniMap's entry points as this library reaches them: a table looked up
// on the first call (load_api()), and the errors raised through it.
//
// What a write knows of a mapping besides its address (closed, read-only, its
// size, a write under way), the check of the positions, the words for values
// in messages, the errors and the bus error guard are VortaniMap's: its entry
// points are looked up once, on the first call, and only from a VortaniMap
// whose interface is the one this was built for. VortaniMap keeps its library
// loaded while this one is loaded, so they stay valid.
#ifndef VORTANI_API_H
#define VORTANI_API_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <vortanimap/guard.h>
#include <vortanimap/interface.h>

#include <stdio.h>

namespace vortani {

// VortaniMap's entry points (vortanimap/interface.h), NULL until the first
// call has looked them up.
struct Api {
  vm_write_begin_fn write_begin;
  vm_write_count_fn write_enter;
  vm_write_count_fn write_leave;
  vm_writing_fn writing;
  vm_refuse_outside_fn refuse_outside;
  vm_backed_fn backed;
  vm_describe_fn describe;
  vm_describe_number_fn describe_number;
  vm_describe_type_fn describe_type;
  vm_stop_fn stop;
  vm_bus_error_fn bus_error;
  vm_guard guard;
};
extern Api api;

// Looks the entry points up, after refusing a VortaniMap whose interface is
// not the one this library was built for.
void load_api();

// Ends the call with VortaniMap's error of class `kind`, the message
// formatted as by snprintf().
template <typename... Args>
[[noreturn]] void stop(const char *kind, const char *format, Args... args) {
  char message[1024];
  snprintf(message, sizeof message, format, args...);
  api.stop(kind, message, R_NilValue);
  Rf_error("%s", message);  // not reached: vm_stop() does not return
}
[[noreturn]] inline void stop(const char *kind, const char *message) {
  api.stop(kind, message, R_NilValue);
  Rf_error("%s", message);  // not reached: vm_stop() does not return
}

}  // namespace vortani

#endif
