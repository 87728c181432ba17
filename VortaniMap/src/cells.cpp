// Reads of a mapping with dimensions by rows and columns, and the positions
// that rows and columns select, for a write.
//
// A selection along a dimension is every index of it (NULL) or the 1-based
// indices given, NA among them. Whole columns are copied with one memcpy()
// per run of consecutive columns; other selections are gathered column
// after column, so that a row is a strided gather. Neither builds a vector
// of positions. The reads run under the bus error guard. A file cut inside a
// page does not fault past its end (that part of the page reads zeros), so a
// read is bounded by what the file holds as it is (vm_backed()) when it
// starts, and looks again when it ends, as vm_read() is.

#include <limits.h>
#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rversion.h>

#include "state.h"
#include "vortanimap.h"

namespace {

// The indices selected along a dimension of `extent`: every one, or those of
// a double or integer vector.
struct Along {
  bool every;
  R_xlen_t n;  // how many are selected
  const double *d;  // the indices, when they are doubles
  const int *i;     // else
  bool real;        // whether they are doubles
};

// The 0-based index of the k-th selected, -1 for NA.
inline int64_t index_at(const Along &a, R_xlen_t k) {
  if (a.every) return k;
  if (a.real) {
    const double v = a.d[k];
    return v != v ? -1 : (int64_t)v - 1;
  }
  return a.i[k] == NA_INTEGER ? -1 : (int64_t)a.i[k] - 1;
}

// The selection `s` of a dimension of `extent`, unchecked.
Along indices(SEXP s, R_xlen_t extent, const char *name) {
  Along a = {true, extent, NULL, NULL, false};
  if (TYPEOF(s) == NILSXP) return a;
  a.every = false;
  a.n = XLENGTH(s);
  if (TYPEOF(s) == REALSXP) {
    a.d = REAL(s);
    a.real = true;
  } else if (TYPEOF(s) == INTSXP) {
    a.i = INTEGER(s);
  } else {
    vm_stopf("vortani_argument_error",
             "`%s` must be NULL, or double or integer indices.", name);
  }
  return a;
}

// The selection `s` of a dimension of `extent`. An index outside 1 to
// `extent`, or NA, is an error, or when `lenient` makes `*ok` false.
Along along(SEXP s, R_xlen_t extent, const char *name, bool lenient,
            bool *ok) {
  const Along a = indices(s, extent, name);
  if (a.every) return a;
  // The first index that is NA or outside 1 to `extent`, in a pass without
  // a branch per index (NA_INTEGER is below 1, and NaN fails the test).
  const double last = (double)extent;
  R_xlen_t k = 0;
  if (a.real) {
    while (k < a.n && vm_position_in(a.d[k], last)) k++;
  } else {
    while (k < a.n && a.i[k] >= 1 && a.i[k] <= extent) k++;
  }
  if (k < a.n && lenient) {
    *ok = false;
    return a;
  }
  for (; k < a.n; k++) {
    const bool na = a.real ? a.d[k] != a.d[k] : a.i[k] == NA_INTEGER;
    const double v = a.real ? a.d[k] : (double)a.i[k];
    if (!na && !vm_position_in(v, last)) {
      char value[64];
      vm_describe_number(v, value, sizeof value);
      vm_stopf("vortani_bounds_error",
               "`%s[%.0f]` is %s, outside the indices 1 to %.0f.", name,
               (double)(k + 1), value, (double)extent);
    }
  }
  return a;
}

// The rows of the mapping: its doubles divided by `nrow`, which must divide
// them.
R_xlen_t rows_of(SEXP nrow, R_xlen_t count) {
  const double n = Rf_asReal(nrow);
  if (!(n >= 1) || n != (double)(R_xlen_t)n || count % (R_xlen_t)n != 0) {
    vm_stopf("vortani_argument_error",
             "`nrow` must be a whole number that divides the mapping's %.0f "
             "doubles.",
             (double)count);
  }
  return (R_xlen_t)n;
}

// The selected cells into `out`, column after column: runs of whole columns
// copied at once, the rest gathered.
void read_loop(const double *x, R_xlen_t n, const Along &r, const Along &c,
               double *out) {
  R_xlen_t o = 0;
  for (R_xlen_t jj = 0; jj < c.n;) {
    const int64_t j = index_at(c, jj);
    if (j < 0) {
      for (R_xlen_t k = 0; k < r.n; k++) out[o++] = NA_REAL;
      jj++;
      continue;
    }
    if (r.every) {
      R_xlen_t run = 1;
      while (jj + run < c.n && index_at(c, jj + run) == j + run) run++;
      memcpy(out + o, x + j * n, 8 * (size_t)(n * run));
      o += n * run;
      jj += run;
      continue;
    }
    const double *column = x + j * n;
    for (R_xlen_t k = 0; k < r.n; k++) {
      const int64_t i = index_at(r, k);
      out[o++] = i < 0 ? NA_REAL : column[i];
    }
    jj++;
  }
}

// The error of the double at `position` that cannot be read: a bus error
// struck it, or, when `held` is not negative, it lies past the end of the
// file, which holds `held` doubles.
[[noreturn]] void cannot_read(double position, R_xlen_t held) {
  char message[320];
  if (held >= 0) {
    snprintf(message, sizeof message,
             "The double at position %.0f cannot be read: it lies past the "
             "end of the file, which another process cut to %.0f doubles "
             "while it was mapped.",
             position, (double)held);
  } else {
    snprintf(message, sizeof message,
             "The double at position %.0f cannot be read: a bus error, where "
             "the file no longer backs the mapping (it was truncated, or its "
             "disk is full).",
             position);
  }
  // The cell's element in the answer is not followed: NA.
  vm_bus_error(message, position, -1, -1, held >= 0 ? TRUE : NA_LOGICAL);
}

// The first cell, in the order of the read, of the rows `r` and columns `c`
// of a matrix of `n` rows that lies past the first `held` doubles: its
// 1-based position, or 0 when none does.
double first_past(R_xlen_t n, const Along &r, const Along &c, R_xlen_t held) {
  for (R_xlen_t jj = 0; jj < c.n; jj++) {
    const int64_t j = index_at(c, jj);
    if (j < 0 || (j + 1) * n <= held) continue;
    for (R_xlen_t k = 0; k < r.n; k++) {
      const int64_t i = index_at(r, k);
      if (i >= 0 && j * n + i >= held) return (double)(j * n + i + 1);
    }
  }
  return 0;
}

// Whether the file behind `data`, which held `held` doubles when the read
// began, still holds every cell read; an error naming the first that it does
// not hold.
void check_held(SEXP data, R_xlen_t n, const Along &r, const Along &c,
                R_xlen_t held) {
  const R_xlen_t now = vm_backed(data);
  if (now < 0 || now >= held) return;
  const double position = first_past(n, r, c, now);
  if (position > 0) cannot_read(position, now);
}

}  // namespace

// The cells of the mapping behind `data`, seen as a matrix of `nrow` rows,
// at the rows `rows` and the columns `cols` (NULL for every one), column
// after column. With `lenient` TRUE, an index that is NA or outside its
// extent makes the answer NULL (for R to resolve the subscripts), else it is
// an error.
SEXP vm_read_cells(SEXP data, SEXP nrow, SEXP rows, SEXP cols, SEXP lenient) {
  R_xlen_t count = 0;
  const double *x = vm_doubles(data, &count);
  const R_xlen_t n = rows_of(nrow, count);
  const bool loose = Rf_asLogical(lenient) == TRUE;
  bool ok = true;
  const Along r = along(rows, n, "rows", loose, &ok);
  const Along c = along(cols, count / n, "cols", loose, &ok);
  if (!ok) return R_NilValue;
  const R_xlen_t backed = vm_backed(data);
  const R_xlen_t held = backed >= 0 && backed < count ? backed : count;
  if (held < count) {  // cut since it was mapped
    const double position = first_past(n, r, c, held);
    if (position > 0) cannot_read(position, held);
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, r.n * c.n));
  double *into = REAL(out);
  if (!vm_guarded(vm_own_guard, x, 8 * (size_t)count,
                  [&] { read_loop(x, n, r, c, into); })) {
    const uintptr_t fault = vm_fault_where() - reinterpret_cast<uintptr_t>(x);
    cannot_read((double)(fault >> 3) + 1, -1);
  }
  check_held(data, n, r, c, held);
  UNPROTECT(1);
  return out;
}

// x[rows, cols, drop = drop] of the mapping behind `data` with dimensions
// `dim` and no dimnames, its dimensions set as base R sets them: NULL,
// for R to check the mapping and resolve the subscripts, unless the mapping
// is open and holds the matrix's cells and every index lies within its
// extent. The common x[i, j] in one call.
SEXP vm_read_matrix(SEXP data, SEXP dim, SEXP rows, SEXP cols, SEXP drop) {
  const int *state = vm_state_of(data);
  if (state == NULL || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      TYPEOF(drop) != LGLSXP || XLENGTH(drop) != 1) {
    return R_NilValue;
  }
  const R_xlen_t n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  if (vm_count(data) != n * p) return R_NilValue;
  SEXP nrow = PROTECT(Rf_ScalarReal((double)n));
  SEXP out = PROTECT(vm_read_cells(data, nrow, rows, cols, Rf_ScalarLogical(TRUE)));
  if (out == R_NilValue) {
    UNPROTECT(2);
    return R_NilValue;
  }
  const int nr = TYPEOF(rows) == NILSXP ? (int)n : (int)XLENGTH(rows);
  const int nc = TYPEOF(cols) == NILSXP ? (int)p : (int)XLENGTH(cols);
  // Dropped, a matrix with an extent of 1 is a vector without dimensions.
  if (LOGICAL(drop)[0] == FALSE || (nr != 1 && nc != 1)) {
    SEXP extents = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(extents)[0] = nr;
    INTEGER(extents)[1] = nc;
    Rf_setAttrib(out, R_DimSymbol, extents);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return out;
}

namespace {

// Whether every index that `a` selects lies within 1 to `extent`, none of
// them NA: a pass without a branch per index. Integer indices go in groups
// of four lanes, which the compiler turns into vector instructions.
bool within(const Along &a, R_xlen_t extent) {
  if (a.every) return true;
  if (a.real) {
    const double last = (double)extent;
    bool outside = false;
    for (R_xlen_t k = 0; k < a.n; k++) {
      outside |= !vm_position_in(a.d[k], last);
    }
    return !outside;
  }
  // NA_INTEGER and indices below 1 wrap past every extent.
  const uint32_t e = (uint32_t)(extent < INT_MAX ? extent : INT_MAX);
  uint32_t outside[4] = {0, 0, 0, 0};
  R_xlen_t k = 0;
  for (; k + 4 <= a.n; k += 4) {
    for (int l = 0; l < 4; l++) {
      outside[l] |= (uint32_t)((uint32_t)a.i[k + l] - 1u >= e);
    }
  }
  for (; k < a.n; k++) outside[0] |= (uint32_t)a.i[k] - 1u >= e;
  return (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
}

// The positions of the rows `r`, none of them NA and each within the extent
// `n` (below 2^31), in a column that follows the position `before`, into
// `o`: in groups of four, which the compiler turns into vector instructions
// (doubles truncated through 32 bits, as vector instructions do). With this
// and within(), the native part of a write of 1,000 cells took 0.76 us
// instead of 1.43, and the write 1.12x replace_real() instead of 1.16x.
void column_positions(const Along &r, double before, double *o) {
  R_xlen_t k = 0;
  if (r.real) {
    for (; k + 4 <= r.n; k += 4) {
      int row[4];
      for (int l = 0; l < 4; l++) row[l] = (int)r.d[k + l];
      for (int l = 0; l < 4; l++) o[k + l] = before + (double)row[l];
    }
    for (; k < r.n; k++) o[k] = before + (double)(int)r.d[k];
  } else {
    for (; k + 4 <= r.n; k += 4) {
      for (int l = 0; l < 4; l++) o[k + l] = before + (double)r.i[k + l];
    }
    for (; k < r.n; k++) o[k] = before + (double)r.i[k];
  }
}

}  // namespace

// The 1-based positions, column after column, of the cells at the rows
// `rows` and the columns `cols` (NULL for every one) of a matrix of `nrow`
// rows and `ncol` columns; NA where a row or a column is NA. They are
// written into `into` when it is a double vector of their length (a write
// that reuses one allocates nothing; a fresh vector of 10^5 doubles costs
// as much as a tenth of the write), else into a new vector. `dim` holds the
// rows and the columns.
//
// With `data` the pointer of a mapping, the answer is NULL, for R to check
// the mapping and resolve the subscripts, unless the mapping is open (with
// `write` TRUE, writable, and of no more doubles than a write reaches), holds
// the matrix's cells, and every index lies within its extent: the check of
// the common x[i, j] <- value in one call. With `data` NULL, an index that
// is NA or outside its extent is an error.
SEXP vm_positions(SEXP data, SEXP dim, SEXP rows, SEXP cols, SEXP into,
                  SEXP write) {
  if ((TYPEOF(dim) != INTSXP && TYPEOF(dim) != REALSXP) || XLENGTH(dim) != 2) {
    vm_stopf("vortani_argument_error", "`dim` must be two extents.");
  }
  const double nr = Rf_asReal(dim), nc = TYPEOF(dim) == INTSXP
                                             ? (double)INTEGER(dim)[1]
                                             : REAL(dim)[1];
  if (!(nr >= 1 && nc >= 1 && nr * nc <= 4503599627370496.0)) {
    vm_stopf("vortani_argument_error", "`dim` must be whole extents from 1.");
  }
  const R_xlen_t n = (R_xlen_t)nr;
  const bool loose = TYPEOF(data) != NILSXP;
  if (loose) {
    const int *state = vm_state_of(data);
    if (state == NULL || vm_count(data) != (R_xlen_t)(nr * nc)) {
      return R_NilValue;
    }
    if (Rf_asLogical(write) == TRUE &&
        (vm_state_readonly(state) || nr * nc > 2147483647.0)) {
      return R_NilValue;
    }
  }
  // With a mapping, the indices are checked in a pass of their own, so that
  // the loop of their positions has no NA to look for.
  bool ok = true;
  const Along r = loose ? indices(rows, n, "rows")
                        : along(rows, n, "rows", false, &ok);
  const Along c = loose ? indices(cols, (R_xlen_t)nc, "cols")
                        : along(cols, (R_xlen_t)nc, "cols", false, &ok);
  if (loose && !(within(r, n) && within(c, (R_xlen_t)nc))) return R_NilValue;
  const bool reused = TYPEOF(into) == REALSXP && XLENGTH(into) == r.n * c.n;
  SEXP out = PROTECT(reused ? into : Rf_allocVector(REALSXP, r.n * c.n));
  double *p = REAL(out);
  for (R_xlen_t jj = 0; jj < c.n; jj++) {
    const int64_t j = index_at(c, jj);
    double *o = p + jj * r.n;
    if (j < 0) {
      for (R_xlen_t k = 0; k < r.n; k++) o[k] = NA_REAL;
      continue;
    }
    // The position before the column's first, plus the row.
    const double before = (double)(j * n);
    if (r.every) {
      for (R_xlen_t k = 0; k < r.n; k++) o[k] = before + (double)(k + 1);
    } else if (loose && n <= INT_MAX) {
      column_positions(r, before, o);
    } else if (r.real) {
      for (R_xlen_t k = 0; k < r.n; k++) {
        const double v = r.d[k];
        o[k] = v != v ? NA_REAL : before + (double)(int64_t)v;
      }
    } else {
      for (R_xlen_t k = 0; k < r.n; k++) {
        const int v = r.i[k];
        o[k] = v == NA_INTEGER ? NA_REAL : before + (double)v;
      }
    }
  }
  UNPROTECT(1);
  return out;
}

namespace {

// The value that the frame of `env` itself binds to `sym`, as .subset2()
// gives it (a promise forced), or NULL when it binds none.
SEXP bound_in(SEXP env, SEXP sym) {
  if (!R_existsVarInFrame(env, sym)) return R_NilValue;
#if R_VERSION >= R_Version(4, 5, 0)
  return R_getVarEx(sym, env, FALSE, R_NilValue);
#else
  SEXP value = Rf_findVarInFrame(env, sym);
  return TYPEOF(value) == PROMSXP ? Rf_eval(value, env) : value;
#endif
}

}  // namespace

// vm_positions() of the mapping `x` with two dimensions at the rows `rows`
// and the columns `cols`, or NULL: also when `x` is not an environment, has
// not two dimensions, or when `rows` or `cols` is not numbers (R has seen
// that they have no attributes). The check of the common x[i, j] <- value
// in one call.
SEXP vm_cells_within(SEXP x, SEXP rows, SEXP cols, SEXP write, SEXP into) {
  static SEXP shape_sym = NULL, dim_sym = NULL, data_sym = NULL;
  if (shape_sym == NULL) {
    shape_sym = Rf_install("shape");
    dim_sym = Rf_install("dim");
    data_sym = Rf_install("data");
  }
  const bool numbers = (TYPEOF(rows) == REALSXP || TYPEOF(rows) == INTSXP) &&
                       (TYPEOF(cols) == REALSXP || TYPEOF(cols) == INTSXP);
  if (!numbers || TYPEOF(x) != ENVSXP) return R_NilValue;
  SEXP shape = PROTECT(bound_in(x, shape_sym));
  SEXP dim = TYPEOF(shape) == ENVSXP ? bound_in(shape, dim_sym) : R_NilValue;
  PROTECT(dim);
  if (Rf_xlength(dim) != 2) {
    UNPROTECT(2);
    return R_NilValue;
  }
  SEXP data = PROTECT(bound_in(x, data_sym));
  SEXP out = TYPEOF(data) == EXTPTRSXP
                 ? vm_positions(data, dim, rows, cols, into, write)
                 : R_NilValue;
  UNPROTECT(3);
  return out;
}
