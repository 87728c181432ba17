// The chunk engine of the traced write: stage a chunk, print it, put its old
// values back and store it, chunk after chunk, under the bus error guard.
// It knows of R only what it prints through (Rprintf(), interrupts).
#ifndef VORTANI_ENGINE_H
#define VORTANI_ENGINE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <vortanimap/hint.h>

#include <stddef.h>
#include <stdint.h>

#include "output.h"

namespace vortani {

// Where a bus error struck the chunk under way, if one did.
enum Fault {
  kNoFault,
  kFaultStaging,      // while it was staged: its lines were not printed
  kFaultStoring,      // in the stores of its printed lines
  kFaultPuttingBack,  // in the put-back of its old values: the file was cut
                      // since it was staged, and it was not printed
};

// One call's write, chunk by chunk.
struct Write {
  char *base;
  size_t size;  // bytes from base that the write stays within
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
  Fault fault;       // where a bus error struck it, element done + count
  int failed;        // the errno of the chunk's failed output, else 0
  int putting_back;  // the staged chunk's old values are being put back
  int64_t cut_at;    // where the put-back's bus error struck first, in bytes
  int64_t *offset;   // the staging's, for `elements`
  double *old;
  char *text;

  int printing;        // the chunk is being printed
  unsigned printed;    // chunks printed so far
  Rboolean suspended;  // R_interrupts_suspended before the print
};

// Readies the write of the elements at positions `p` (checked) and values
// `v` into the `size` bytes from `base` (`state`: the mapping's, or NULL),
// in the chunks of `output`: counts it in as under way (VortaniMap's record)
// and arms the guard, for the whole write.
void begin_write(Write *w, char *base, size_t size, const double *p,
                 const double *v, void *state, const Output &output);

// Sets the elements that the write goes up to, before its chunks.
void plan_write(Write *w, int n);

// The write's chunks, one after another, until every element is written, a
// bus error strikes or the output fails; for R_UnwindProtect().
SEXP write_chunks(void *data);

// Once R jumped out of the chunks: whether it jumped out of the print (whose
// suspension of interrupts is then ended).
bool jumped_from_print(Write *w);

// Ends the write, however it ends: disarms the guard and counts it out.
void end_write(Write *w);

// Whether the byte at `at` of the mapping, within the armed guard, can be
// read: its file backs it.
bool readable(const char *at);

// The first of the elements from..n - 1 whose position `p` lies past `held`
// doubles, else n.
int first_past(const double *p, int from, int n, R_xlen_t held);

}  // namespace vortani

#endif
