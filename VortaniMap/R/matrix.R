# A mapping with dimensions: its shape (dim() and dimnames(), kept with the
# mapping, not in the file), the positions that its subscripts select, its
# reads by rows and columns, and its column and row sums and means, which
# read the file in blocks. The native routines are in cells.cpp and
# margins.cpp.

#' A mapping with dimensions
#'
#' `map_doubles(path, dim = c(nrow, ncol))` maps a file of `nrow * ncol`
#' doubles as a matrix (any `dim` of two or more extents as an array), laid
#' out column after column, as R lays out a matrix: the value of row `i` and
#' column `j` is the double at position `(j - 1) * nrow + i` of the file.
#' The file's bytes are the same whatever the shape, so a file may be mapped
#' as a vector and as a matrix alike. `dim()`, `nrow()`, `ncol()`, `NROW()`,
#' `NCOL()`, `dimnames()`, `rownames()`, `colnames()`, `length()`, `print()`
#' and `str()` answer as for a matrix. `dimnames(x) <- value` (with Vortani)
#' names the rows and columns of the mapping itself, as R does for a matrix,
#' and keeps them with the mapping, not in the file; every reference to the
#' mapping sees them. So do `rownames(x) <- value` and `colnames(x) <- value`,
#' which are base R's functions for everything but a mapping.
#'
#' `x[i, j]`, `x[i, ]`, `x[, j]`, with `drop = FALSE` or not, take base R's
#' subscripts of a matrix along each dimension (positive, negative, zero,
#' `NA`, logical, missing, and character by the dimnames), and `x[k]` takes
#' linear positions, `x[cbind(i, j)]` a matrix of one row and one column per
#' cell (numbers, or names by the dimnames): the answer is what the same
#' subscript gives on the matrix `x[]`, with its dimnames. A subscript that
#' reaches past an extent, a logical subscript longer than its extent and a
#' name that is not among the dimnames are errors, as for a matrix. A
#' column, or a block of whole columns, is read with one copy; a row is
#' gathered with a stride of `nrow(x)`; neither builds a vector of
#' positions.
#'
#' `x[i, j] <- value` (with Vortani) writes through `Vortani::replace_real()`'s
#' routine: one trace line per cell, column after column as base R assigns
#' them, `value` recycled as base R recycles it (for `x[i, j]`, its length
#' must divide the cells'). The trace's `p` is the linear 1-based position
#' written: row `(p - 1) %% nrow(x) + 1` of column `(p - 1) %/% nrow(x) + 1`.
#'
#' `colSums()`, `colMeans()`, `rowSums()` and `rowMeans()` read the file in
#' place in blocks, with base R's answers bit for bit (sums in long double,
#' `NA` and `NaN` as base R keeps them); the row sums hold one long double
#' per row beside the answer. They are functions of VortaniMap that give base R's functions everything but a mapping, as it is: base R's
#' are not generic. `as.matrix(x)`, `as.array(x)` and `x[]` give the values
#' as a matrix in memory; `t()`, `aperm()`, `apply()` and `x %*% y` (with
#' the mapping on either side) compute on it, and from R 4.4 so do
#' `crossprod()` and `tcrossprod()`. Before R 4.4, where `%*%` does not
#' dispatch on S3 classes, VortaniMap gives a `%*%` that is base
#' R's for everything but a mapping, and so changes nothing for other
#' values; from R 4.4 base R's `%*%` reaches the mapping itself.
#'
#' @param x A mapping made by [map_doubles()] with `dim`.
#' @param value `NULL`, or a list of one `NULL` or one vector of names per
#'   dimension, each as long as its extent, as for a matrix.
#' @param na.rm As for [base::colSums()]: `TRUE` leaves out `NA` and `NaN`.
#' @param dims As for [base::colSums()]: the dimensions that are rows.
#' @return `map_dimnames()`: `x`, invisibly. `colSums()` and the others:
#'   base R's answer on the values.
#' @name vortani_map_matrix
#' @aliases %*%
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, dim = c(3, 4))
#' dim(m)
#' map_dimnames(m, list(c("a", "b", "c"), NULL))
#' m[, 2]
#' m["b", ]
#' m[cbind(c(1, 3), c(4, 1))]
#' colSums(m)
#' rowMeans(m)
#'
#' # The same file as a vector.
#' v <- map_doubles(path)
#' length(v)
#' close(v)
#' close(m)
#' unlink(path)
NULL

# The shape of a mapping is an environment of its own, bound to `shape` in
# the mapping (whose bindings are locked): `dim`, NULL for a mapping without
# dimensions, and `dimnames`.
new_shape <- function(dim) {
  shape <- new.env(parent = emptyenv())
  shape$dim <- dim
  shape$dimnames <- NULL
  shape
}

shape_of <- function(x) {
  shape <- if (is.environment(x)) .subset2(x, "shape")
  if (is.environment(shape)) shape
}

# `dim` given to map_doubles() as integer extents, checked.
checked_dim <- function(dim, length) {
  if (!is.numeric(dim) || base::length(dim) < 2 || anyNA(dim) ||
    any(dim < 1 | dim > .Machine$integer.max | dim != trunc(dim)) ||
    prod(dim) > 2^50) {
    map_refuse(
      dim, "two or more whole extents from 1 whose product is at most 2^50"
    )
  }
  if (!is.null(length) && is.numeric(length) && isTRUE(length != prod(dim))) {
    map_fail(
      "vortani_length_error",
      sprintf(
        "`length` is %s, not the %s doubles of `dim` (%s): give one of them.",
        format(length, scientific = FALSE), format(prod(dim), scientific = FALSE),
        paste(dim, collapse = " x ")
      )
    )
  }
  as.integer(dim)
}

#' @rdname vortani_map_matrix
#' @export
dim.vortani_map <- function(x) shape_of(x)$dim

#' @rdname vortani_map_matrix
#' @export
dimnames.vortani_map <- function(x) shape_of(x)$dimnames

#' @rdname vortani_map_matrix
#' @export
map_dimnames <- function(x, value) {
  map_usable(x)
  d <- dim(x)
  if (is.null(d)) {
    if (is.null(value)) {
      return(invisible(x))
    }
    map_fail(
      "vortani_argument_error",
      paste(
        "A mapping without dimensions takes no dimnames: map its file with",
        "`map_doubles(path, dim = )`."
      )
    )
  }
  shape <- shape_of(x)
  shape$dimnames <- checked_dimnames(value, d)
  invisible(x)
}

# `value` as base R's `dimnames<-` keeps it for an array of extents `d`.
checked_dimnames <- function(value, d) {
  if (is.null(value)) {
    return(NULL)
  }
  fail <- function(why) {
    map_fail(
      "vortani_argument_error",
      sprintf("`value` cannot be the dimnames of the mapping: %s.", why)
    )
  }
  if (!is.list(value) || is.object(value)) {
    fail(sprintf("it must be a list, not %s", map_describe(value)))
  }
  if (length(value) != length(d)) {
    fail(sprintf(
      "it holds %s elements for the mapping's %s dimensions",
      length(value), length(d)
    ))
  }
  for (k in seq_along(d)) {
    names <- value[[k]]
    if (is.null(names)) next
    if (is.factor(names)) names <- as.character(names)
    if (!is.atomic(names)) {
      fail(sprintf("element %s is %s, not names", k, map_describe(names)))
    }
    if (length(names) == 0) {
      value[k] <- list(NULL)
      next
    }
    if (length(names) != d[[k]]) {
      fail(sprintf(
        "element %s holds %s names for an extent of %s", k, length(names),
        d[[k]]
      ))
    }
    value[[k]] <- as.character(names)
  }
  if (is.null(names(value)) && all(vapply(value, is.null, NA))) {
    return(NULL)
  }
  value
}

# What stands for a missing subscript (`x[, j]`) among the subscripts.
every <- new.env(parent = emptyenv())

# Whether the subscript `s` is plain numbers, without attributes.
plain_index <- function(s) {
  (is.double(s) || is.integer(s)) && is.null(attributes(s))
}

# The subscripts of `x[i, j, ...]`, each missing one as `every`.
subscripts <- function(i, j, ...) {
  rest <- vector("list", ...length())
  for (k in seq_along(rest)) {
    given <- !eval(call("missing", as.name(paste0("..", k))))
    rest[k] <- list(if (given) ...elt(k) else every)
  }
  c(list(if (missing(i)) every else i, if (missing(j)) every else j), rest)
}

# The indices that the subscript `s` selects along a dimension of `extent`
# whose names are `names`, by base R's rules for a matrix: NULL for every
# index, else the indices (NA where `s` is NA; fractions are truncated by
# their reader). Base R resolves them, on a matrix of the extent's indices
# alone, not on the values.
along <- function(s, extent, names, arg) {
  if (identical(s, every)) {
    return(NULL)
  }
  if ((is.double(s) || is.integer(s)) && is.null(attributes(s))) {
    if (length(s) == 0) {
      return(s)
    }
    # NA or NaN makes the least NA.
    least <- min(s)
    if (!is.na(least) && least >= 1 && max(s) < extent + 1) {
      return(s)
    }
  }
  if (is.factor(s)) {
    map_fail(
      "vortani_argument_error",
      sprintf(
        "`%s` must not be a factor: use `as.integer()` or `as.character()`.",
        arg
      )
    )
  }
  if (!is.null(s) && !(is.numeric(s) || is.logical(s) || is.character(s))) {
    map_refuse(s, "numbers, a logical vector, names or missing", arg)
  }
  indices <- matrix(seq_len(extent), extent, 1L, dimnames = list(names, NULL))
  at <- tryCatch(indices[s, 1L], error = function(e) {
    kind <- if (grepl("bounds|too long", conditionMessage(e))) "bounds" else "argument"
    map_fail(
      sprintf("vortani_%s_error", kind),
      sprintf(
        "`%s` cannot index a dimension of %s of the mapping: %s.", arg,
        format(extent, scientific = FALSE), conditionMessage(e)
      )
    )
  })
  as.vector(at)
}

# The indices that the subscripts `subs` select along each dimension of the
# mapping `x`, checked to be as many as its dimensions.
resolved <- function(x, subs) {
  d <- dim(x)
  if (is.null(d)) {
    map_fail(
      "vortani_argument_error",
      "A mapping has one dimension: use `x[i]`."
    )
  }
  if (length(subs) != length(d)) {
    map_fail(
      "vortani_argument_error",
      sprintf(
        "The mapping has %s dimensions, not the %s subscripts given.",
        length(d), length(subs)
      )
    )
  }
  dn <- dimnames(x)
  args <- c("i", "j", sprintf("..%d", seq_len(length(d) - 2)))
  lapply(seq_along(d), function(k) {
    along(subs[[k]], d[[k]], dn[[k]], args[[k]])
  })
}

# The 1-based positions, in base R's order (the first dimension fastest), of
# the cells at the indices `at` (NULL for every index) of extents `d`; for
# two dimensions written into `into` when it has their length.
positions_of <- function(at, d, into = NULL) {
  if (length(d) == 2) {
    return(.Call(C_vm_positions, NULL, d, at[[1]], at[[2]], into, FALSE))
  }
  positions <- 0
  stride <- 1
  for (k in seq_along(d)) {
    a <- if (is.null(at[[k]])) seq_len(d[[k]]) else trunc(at[[k]])
    positions <- outer(positions, (a - 1) * stride, "+")
    stride <- stride * d[[k]]
  }
  as.double(positions) + 1
}

#' Positions that the subscripts of a mapping with dimensions select
#'
#' `map_cells(x, i, j)` resolves the subscripts of `x[i, j]` (and of
#' `x[i, j, k]` for an array) to the linear 1-based positions of the cells
#' they select, by base R's rules for a matrix, column after column as base
#' R assigns them (`NA` where a subscript is `NA`). Packages that write into
#' mappings use it for `x[i, j] <- value`, so that reads and writes select
#' alike.
#'
#' @param x A mapping made by [map_doubles()] with `dim`.
#' @param i,j,... Subscripts along each dimension, as for a matrix; missing
#'   for every index.
#' @param exact `TRUE` for the rules of `x[[i, j]]`: exactly one cell.
#' @param write `TRUE` to check first, as `map_usable(x, write = TRUE)` does,
#'   that the mapping can be written.
#' @param into `NULL`, or a double vector that is overwritten with the
#'   positions, and returned, when it has their length: a package that writes
#'   often keeps one, so that a write allocates no positions (allocating
#'   10^5 doubles takes as long as a tenth of writing them with their
#'   trace). Only for a mapping of two dimensions; never a vector that
#'   anything else refers to.
#' @return `map_cells()`: a double vector of positions. `map_cells_within()`:
#'   the same when `i` and `j` are numbers without attributes, each within
#'   its extent (none of them `NA`), of an open matrix (with `write = TRUE`,
#'   a writable one, of at most 2147483647 doubles), else `NULL`: the check
#'   of the common `x[i, j] <- value` in one call, for packages that write.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, dim = c(3, 2))
#' map_cells(m, 2, )
#' map_cells(m, -1, 2)
#' close(m)
#' unlink(path)
map_cells <- function(x, i, j, ..., exact = FALSE, write = FALSE,
                      into = NULL) {
  shape <- if (is.environment(x)) .subset2(x, "shape")
  d <- if (is.environment(shape)) shape$dim
  if (!exact && length(d) == 2 && ...length() == 0 &&
    (missing(i) || plain_index(i)) && (missing(j) || plain_index(j))) {
    # Numbers within an open matrix (most subscripts) are their own indices,
    # checked natively, with the mapping, as they are placed; NULL for the
    # others.
    positions <- .Call(
      C_vm_positions, .subset2(x, "data"), d, if (!missing(i)) i,
      if (!missing(j)) j, into, write
    )
    if (!is.null(positions)) {
      return(positions)
    }
  }
  map_usable(x, write = write)
  positions <- positions_of(resolved(x, subscripts(i, j, ...)), d, into)
  if (exact && (length(positions) != 1 || anyNA(positions))) {
    map_fail(
      "vortani_bounds_error",
      sprintf(
        "`x[[i, j]]` takes one cell, not %s.",
        if (length(positions) == 1) "NA" else length(positions)
      )
    )
  }
  reachable(positions, length(x), .subset2(x, "data"), write)
}

#' @rdname map_cells
#' @export
map_cells_within <- function(x, i, j, write = FALSE, into = NULL) {
  # plain_index() of both, written out: this is the check of most writes.
  if (!(is.double(i) || is.integer(i)) || !is.null(attributes(i)) ||
    !(is.double(j) || is.integer(j)) || !is.null(attributes(j)) ||
    !is.environment(x)) {
    return(NULL)
  }
  shape <- .subset2(x, "shape")
  d <- if (is.environment(shape)) shape$dim
  if (length(d) != 2) {
    return(NULL)
  }
  .Call(C_vm_positions, .subset2(x, "data"), d, i, j, into, write)
}

# x[i, j] of the mapping `x` with two dimensions, for the subscripts `i`
# and `j` (`every` where missing): read_cells() in the steps of a matrix
# alone, which take a few microseconds (a row is read in tens of them).
# `tried`: vm_read_matrix() has refused them as numbers within the matrix.
read_matrix <- function(x, i, j, drop, tried = FALSE) {
  map_usable(x)
  shape <- .subset2(x, "shape")
  d <- shape$dim
  if (length(d) != 2) {
    return(read_cells(x, list(i, j), drop))
  }
  dn <- shape$dimnames
  data <- .subset2(x, "data")
  values <- NULL
  # Numbers within a matrix (most subscripts) are their own indices, checked
  # natively as they are read; NULL for the others.
  if (!tried && (identical(i, every) || plain_index(i)) &&
    (identical(j, every) || plain_index(j))) {
    rows <- if (!identical(i, every)) i
    cols <- if (!identical(j, every)) j
    values <- .Call(C_vm_read_cells, data, d[[1]], rows, cols, TRUE)
  }
  if (is.null(values)) {
    rows <- along(i, d[[1]], dn[[1]], "i")
    cols <- along(j, d[[2]], dn[[2]], "j")
    values <- .Call(C_vm_read_cells, data, d[[1]], rows, cols, FALSE)
  }
  dim(values) <- c(
    if (is.null(rows)) d[[1]] else length(rows),
    if (is.null(cols)) d[[2]] else length(cols)
  )
  if (!is.null(dn)) {
    kept <- list(
      if (is.null(rows) || is.null(dn[[1]])) dn[[1]] else dn[[1]][rows],
      if (is.null(cols) || is.null(dn[[2]])) dn[[2]] else dn[[2]][cols]
    )
    names(kept) <- names(dn)
    dimnames(values) <- kept
  }
  if (isFALSE(drop)) values else dropped(values, drop)
}

# `values` with the dimensions of extent 1 dropped, unless `drop` is taken
# for FALSE, as base R takes it.
dropped <- function(values, drop) {
  drop <- as.logical(drop)[1]
  if (is.na(drop) || drop) drop(values) else values
}

# x[i, j, ...] of the mapping `x`, for the subscripts `subs`.
read_cells <- function(x, subs, drop) {
  map_usable(x)
  d <- dim(x)
  at <- resolved(x, subs)
  data <- .subset2(x, "data")
  values <- if (length(d) == 2) {
    .Call(C_vm_read_cells, data, d[[1]], at[[1]], at[[2]], FALSE)
  } else {
    .Call(C_vm_read, data, positions_of(at, d))
  }
  dim(values) <- vapply(seq_along(d), function(k) {
    if (is.null(at[[k]])) d[[k]] else length(at[[k]])
  }, 0L)
  dn <- dimnames(x)
  if (!is.null(dn)) {
    kept <- lapply(seq_along(d), function(k) {
      if (is.null(at[[k]]) || is.null(dn[[k]])) dn[[k]] else dn[[k]][at[[k]]]
    })
    names(kept) <- names(dn)
    dimnames(values) <- kept
  }
  dropped(values, drop)
}

# The positions of the matrix index `i` (a numeric or character matrix of a
# column per dimension) in the mapping `x` of extents `d`, as base R finds
# them: a row is NA where it first holds NA, and left out where it first
# holds 0, before any later element of it is looked at.
matrix_positions <- function(x, i, d) {
  if (is.character(i)) {
    dn <- dimnames(x)
    i <- vapply(seq_along(d), function(k) {
      at <- match(i[, k], dn[[k]])
      if (anyNA(at)) {
        map_fail(
          "vortani_bounds_error",
          sprintf(
            "`i[, %s]` holds %s, not among the names of dimension %s.", k,
            map_describe(i[which(is.na(at))[1], k]), k
          )
        )
      }
      as.double(at)
    }, double(nrow(i)))
    dim(i) <- c(length(i) / length(d), length(d))
  }
  positions <- rep(1, nrow(i))
  open <- rep(TRUE, nrow(i))
  stride <- 1
  for (k in seq_along(d)) {
    v <- as.double(i[, k])
    na <- open & is.na(v)
    positions[na] <- NA
    open <- open & !na
    if (any(open & v < 0)) {
      map_fail(
        "vortani_argument_error",
        "`i` holds negative values, which a matrix index does not allow."
      )
    }
    zero <- open & v == 0
    positions[zero] <- 0
    open <- open & !zero
    past <- open & v >= d[[k]] + 1
    if (any(past)) {
      row <- which(past)[1]
      map_fail(
        "vortani_bounds_error",
        sprintf(
          "`i[%s, %s]` is %s, outside the extent %s of dimension %s.", row, k,
          format(v[row], digits = 15), d[[k]], k
        )
      )
    }
    positions[open] <- positions[open] + trunc(v[open] - 1) * stride
    stride <- stride * d[[k]]
  }
  positions[is.na(positions) | positions != 0]
}

# Whether `i` is a matrix index of the mapping of extents `d`.
is_matrix_index <- function(i, d) {
  !is.null(d) && is.matrix(i) && ncol(i) == length(d) &&
    (is.numeric(i) || is.character(i)) && !is.object(i)
}

# rownames<-() and colnames<-() are not generic in base R, and base R's set
# the dimnames from its own code, which gets a copy of a mapping: these name
# the mapping itself, and are base R's for everything else (see
# base-functions.R).

#' @rdname vortani_map_matrix
#' @export
`rownames<-` <- for_mappings("rownames<-", "set_rownames_map")

#' @rdname vortani_map_matrix
#' @export
`colnames<-` <- for_mappings("colnames<-", "set_colnames_map")

set_rownames_map <- function(x, value) set_names_of(x, 1L, value)

set_colnames_map <- function(x, value) set_names_of(x, 2L, value)

# The mapping `x` with the names of its dimension `k` set to `value`, as
# base R's rownames<-() and colnames<-() set them on a matrix.
set_names_of <- function(x, k, value) {
  dn <- dimnames(x)
  if (is.null(dn)) {
    if (is.null(value)) {
      return(x)
    }
    dn <- vector("list", length(dim(x)))
  }
  if (length(dn) < k) {
    map_fail(
      "vortani_argument_error",
      "A mapping without dimensions takes no row or column names."
    )
  }
  if (is.null(value)) dn[k] <- list(NULL) else dn[[k]] <- value
  map_dimnames(x, dn)
  x
}

# colSums(), colMeans(), rowSums() and rowMeans() are not generic in base R:
# these are base R's for everything but a mapping (see base-functions.R).

#' @rdname vortani_map_matrix
#' @export
colSums <- for_mappings("colSums", "col_sums_map")

#' @rdname vortani_map_matrix
#' @export
colMeans <- for_mappings("colMeans", "col_means_map")

#' @rdname vortani_map_matrix
#' @export
rowSums <- for_mappings("rowSums", "row_sums_map")

#' @rdname vortani_map_matrix
#' @export
rowMeans <- for_mappings("rowMeans", "row_means_map")

col_sums_map <- function(x, na.rm = FALSE, dims = 1L) {
  margins(x, na.rm, dims, 0L)
}

col_means_map <- function(x, na.rm = FALSE, dims = 1L) {
  margins(x, na.rm, dims, 1L)
}

row_sums_map <- function(x, na.rm = FALSE, dims = 1L) {
  margins(x, na.rm, dims, 2L)
}

row_means_map <- function(x, na.rm = FALSE, dims = 1L) {
  margins(x, na.rm, dims, 3L)
}

# colSums() (`what` 0), colMeans() (1), rowSums() (2) or rowMeans() (3) of
# the mapping `x`, shaped and named as base R's functions shape and name
# their answers.
margins <- function(x, na.rm, dims, what) {
  map_usable(x)
  d <- dim(x)
  if (is.null(d)) {
    map_fail(
      "vortani_argument_error",
      paste(
        "`x` is a mapping without dimensions: map its file with",
        "`map_doubles(path, dim = )` to take its column or row sums."
      )
    )
  }
  if (!is_number(dims) || dims < 1 || dims > length(d) - 1) {
    map_refuse(dims, sprintf("a whole number from 1 to %s", length(d) - 1))
  }
  narm <- as.logical(na.rm)[1]
  if (is.na(narm)) map_refuse(na.rm, "TRUE or FALSE")
  id <- seq_len(dims)
  z <- .Call(C_vm_margins, .subset2(x, "data"), prod(d[id]), what, narm)
  kept <- if (what < 2) -id else id
  dn <- dimnames(x)
  if (length(d[kept]) > 1) {
    dim(z) <- d[kept]
    dimnames(z) <- dn[kept]
  } else {
    names(z) <- dn[kept][[1]]
  }
  z
}

# %*%, crossprod() and tcrossprod() of a mapping, from R 4.4 (their group
# generic, matrixOps, is registered in .onLoad()): base R's on the values.
# Before R 4.4, %*% is not generic for S3 classes: the package exports a
# `%*%` of its own there, base R's for everything but a mapping (see
# base-functions.R), and nothing from R 4.4. crossprod() and tcrossprod()
# are left to R 4.4: before it they are closures that other packages make
# S4 generics of, which base R's closure, called from a mask, would skip.
matrix_product <- function(x, y) {
  product <- get(.Generic, envir = baseenv(), mode = "function")
  if (missing(y)) {
    return(product(values_of_one(x)))
  }
  product(values_of_one(x), values_of_one(y))
}

#' @rawNamespace if (getRversion() < "4.4.0") export("%*%")
`%*%` <- for_mappings("%*%", "matrix_product_map", dispatch = c("x", "y"))

matrix_product_map <- function(x, y) {
  base::`%*%`(values_of_one(x), values_of_one(y))
}
