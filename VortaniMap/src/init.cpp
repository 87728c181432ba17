// Registration of the native routines with R.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "vortanimap.h"

extern "C" attribute_visible void R_init_VortaniMap(DllInfo *dll);

// The tables keep their columns aligned.
// clang-format off
static const R_CallMethodDef callMethods[] = {
  /* name                  routine                        args */
  { "vm_open",            (DL_FUNC) &vm_open,            4 }, /* map a file       */
  { "vm_flush",           (DL_FUNC) &vm_flush,           1 }, /* sync to file     */
  { "vm_close",           (DL_FUNC) &vm_close,           1 }, /* flush and unmap  */
  { "vm_status",          (DL_FUNC) &vm_status,          1 }, /* open, closed...  */
  { "vm_read",            (DL_FUNC) &vm_read,            2 }, /* checked reads    */
  { "vm_read_plain",      (DL_FUNC) &vm_read_plain,      2 }, /* plain i, or NULL */
  { "vm_all_within",      (DL_FUNC) &vm_all_within,      3 }, /* all in range?    */
  { "vm_refuse_past_end", (DL_FUNC) &vm_refuse_past_end, 3 }, /* or refuse i     */
  { "vm_in_use",          (DL_FUNC) &vm_in_use,          0 }, /* may it unload?   */
  { "vm_words",           (DL_FUNC) &vm_words,           1 }, /* x in a message   */
  { "vm_sum",             (DL_FUNC) &vm_sum,             2 }, /* summaries that   */
  { "vm_prod",            (DL_FUNC) &vm_prod,            2 }, /* read the file    */
  { "vm_extremes",        (DL_FUNC) &vm_extremes,        3 }, /* in place         */
  { "vm_truth",           (DL_FUNC) &vm_truth,           2 },
  { "vm_any_na",          (DL_FUNC) &vm_any_na,          1 },
  { "vm_which",           (DL_FUNC) &vm_which,           2 },
  { "vm_mean",            (DL_FUNC) &vm_mean,            2 },
  { "vm_compare",         (DL_FUNC) &vm_compare,         3 }, /* m > 0.5, ...     */
  { "vm_classify",        (DL_FUNC) &vm_classify,        2 }, /* is.na(m), ...    */
  { "vm_cumulate",        (DL_FUNC) &vm_cumulate,        4 }, /* cumsum(m), ...   */
  { "vm_blocks",          (DL_FUNC) &vm_blocks,          4 }, /* m %% m, ...      */
  { "vm_arithmetic",      (DL_FUNC) &vm_arithmetic,      3 }, /* m + m, ...       */
  { "vm_read_mask",       (DL_FUNC) &vm_read_mask,       2 }, /* m[m > 0.5]       */
  { "vm_read_block",      (DL_FUNC) &vm_read_block,      3 }, /* a stretch of m   */
  { "vm_read_cells",      (DL_FUNC) &vm_read_cells,      5 }, /* m[i, j]          */
  { "vm_read_matrix",     (DL_FUNC) &vm_read_matrix,     5 }, /* plain m[i, j]    */
  { "vm_positions",       (DL_FUNC) &vm_positions,       6 }, /* of m[i, j] <- v  */
  { "vm_cells_within",    (DL_FUNC) &vm_cells_within,    5 }, /* plain ones       */
  { "vm_margins",         (DL_FUNC) &vm_margins,         4 }, /* colSums(), ...   */
  { "vm_sort",            (DL_FUNC) &vm_sort,            2 }, /* sort(m) and      */
  { "vm_psort",           (DL_FUNC) &vm_psort,           2 }, /* quantile(m)      */
  { NULL,                 NULL,                          0 }
};
// clang-format on

// The entry points of vortanimap/interface.h, for other packages'
// R_GetCCallable().
// clang-format off
static const struct {
  const char *name;
  DL_FUNC fun;
} entryPoints[] = {
  { "vm_interface",       (DL_FUNC) &vm_interface       },
  { "vm_write_begin",     (DL_FUNC) &vm_write_begin     },
  { "vm_write_enter",     (DL_FUNC) &vm_write_enter     },
  { "vm_write_leave",     (DL_FUNC) &vm_write_leave     },
  { "vm_writing",         (DL_FUNC) &vm_writing         },
  { "vm_refuse_outside",  (DL_FUNC) &vm_refuse_outside  },
  { "vm_backed",          (DL_FUNC) &vm_backed          },
  { "vm_describe",        (DL_FUNC) &vm_describe        },
  { "vm_describe_number", (DL_FUNC) &vm_describe_number },
  { "vm_describe_type",   (DL_FUNC) &vm_describe_type   },
  { "vm_stop",            (DL_FUNC) &vm_stop            },
  { "vm_bus_error",       (DL_FUNC) &vm_bus_error       },
  { "vm_fault_arm",       (DL_FUNC) &vm_fault_arm       },
  { "vm_fault_watch",     (DL_FUNC) &vm_fault_watch     },
  { "vm_fault_disarm",    (DL_FUNC) &vm_fault_disarm    },
};
// clang-format on

void R_init_VortaniMap(DllInfo *dll) {
  for (const auto &entry : entryPoints) {
    R_RegisterCCallable("VortaniMap", entry.name, entry.fun);
  }
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
