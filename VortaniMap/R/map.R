#' Map a file of doubles into memory
#'
#' Maps a file that holds IEEE 754 doubles in the machine's byte order,
#' read-write and shared, so that writes into the mapping reach the file and
#' every other mapping of it; or, with `readonly = TRUE`, for reading only.
#'
#' The result is an environment of class `vortani_map` with locked bindings:
#'
#' * `data`: an external pointer at the first double of the file;
#' * `bytes`: the size of the mapping in bytes;
#' * `path`: the normalized path of the file.
#'
#' Read it with `m[i]` (or `m[]` for every element), write into it with
#' `replace_real()` of the Vortani package or `m[i] <- value` (which needs
#' Vortani too), sync it to the file with
#' `flush(m)` and release it with `close(m)`. A mapping that is no longer
#' referenced is closed when R collects it, and at the latest when R exits.
#' Base R's functions compute on a mapping as on its values (see
#' [vortani_map]).
#'
#' A mapping is a handle to a file, like a connection, not a value: R never
#' copies it. So with Vortani, `m[i] <- value` writes into the file from code
#' that means to write into a mapping (your scripts and functions, and
#' packages that name Vortani or VortaniMap in their DESCRIPTION or import
#' from them), while R's own functions and
#' other packages that assign into their argument, such as `pmax()`,
#' `replace()` or `ave()`, work on a copy of the values and leave the file
#' alone. Without Vortani, every assignment into a mapping is an error.
#'
#' Reads reach every position of the file. Writes through Vortani reach
#' positions 1 to 2147483647 (the first 16 GiB of a file); a write past that
#' is an error naming the position.
#'
#' A mapping is bound to the session that made it. Saved with `saveRDS()` or
#' `save()` and restored in another session, it is not mapped there: every
#' use but `print()`, `str()`, `length()` and `close()` is an error that says
#' so. Map the file again with `map_doubles()`.
#'
#' A new file's disk space is reserved with `posix_fallocate()` unless
#' `sparse = TRUE`. The file is linked to its name once it has its size: on
#' Linux it has no name until then (`O_TMPFILE`), so a process killed while
#' it creates the file leaves no file behind; elsewhere, or where the file
#' system cannot make a file without a name, it is made under a temporary
#' name in its directory, which such a kill leaves (where the file system
#' has no hard links, it is renamed instead, which does not stop two
#' creators from replacing each other's file).
#'
#' Refused, each with a message that says which and how to mend it, are a
#' missing file without `length`, an empty file, a file that does not hold a
#' whole number of doubles or not the given `length`, a path that is not a
#' regular file, and a new file in a directory that does not exist.
#'
#' @param path Path of the file. `~` is expanded.
#' @param length `NULL` to map an existing file, which must hold a whole
#'   number of doubles (at least one). Otherwise the number of doubles: a
#'   missing file is created with that many zeros, and an existing file must
#'   hold exactly that many. An existing file is never shrunk or grown. A
#'   created file gets its name only once it has its size, so processes that
#'   create or open it at the same moment all map it whole.
#' @param sparse For a file that is created: `FALSE` (the default) reserves
#'   its disk space at once, so that a disk without room for it is an error
#'   here, with no file left behind. `TRUE` creates a sparse file, which takes
#'   disk space only where it is written; a write that then finds the disk
#'   full is an error of that write. Platforms or file systems that cannot
#'   reserve space always create sparse files. Ignored for existing files.
#' @param readonly `TRUE` maps an existing file for reading only, which needs
#'   no write access to it: reads and summaries work, and every write into the
#'   mapping is an error. `length`, when given, must then be the file's.
#' @param dim `NULL` for a mapping without dimensions, or the extents of a
#'   matrix (`c(nrow, ncol)`) or an array, whose product is the number of
#'   doubles: a missing file is created with that many zeros, and an existing
#'   file must hold exactly that many. `length` may be left out. See
#'   [vortani_map_matrix].
#' @return An environment of class `vortani_map`.
#' @seealso [length.vortani_map()], [close.vortani_map()] and the other
#'   methods.
#' @export
#' @examples
#' # A new file of four zeros.
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 4)
#' m
#' close(m)
#'
#' # An existing file of doubles, mapped for reading.
#' writeBin(c(1.5, 2.5, 3.5, 4.5), path)
#' m <- map_doubles(path, readonly = TRUE)
#' m[c(2, 4)]
#' close(m)
#'
#' # The same file as a matrix of two rows and two columns.
#' m <- map_doubles(path, dim = c(2, 2))
#' m[2, ]
#' close(m)
#' unlink(path)
map_doubles <- function(path, length = NULL, sparse = FALSE,
                        readonly = FALSE, dim = NULL) {
  if (!is.character(path) || base::length(path) != 1 || is.na(path) ||
    !nzchar(path)) {
    map_refuse(path, "a single file path")
  }
  if (!is.null(dim)) {
    dim <- checked_dim(dim, length)
    if (is.null(length)) length <- prod(dim)
  }
  if (is.null(length)) {
    count <- -1
  } else {
    if (!is_number(length) || length < 1 || length > 2^50 ||
      length != trunc(length)) {
      map_refuse(length, "a whole number of doubles from 1 to 2^50")
    }
    count <- as.double(length)
  }
  if (!is_flag(sparse)) map_refuse(sparse, "TRUE or FALSE")
  if (!is_flag(readonly)) map_refuse(readonly, "TRUE or FALSE")

  path <- path.expand(path)
  if (readonly && !file.exists(path)) {
    map_fail(
      "vortani_file_error",
      sprintf(
        paste(
          "'%s' does not exist, and a read-only mapping does not create it:",
          "leave out `readonly` and give `length` to create it."
        ),
        path
      )
    )
  }
  # An existing file mapped with `dim` is checked to hold its doubles here,
  # so that the error names `dim`.
  given_dim <- !is.null(dim) && file.exists(path)
  mapped <- .Call(C_vm_open, path, if (given_dim) -1 else count, sparse,
    readonly)
  if (given_dim && mapped[[2]] / 8 != count) {
    .Call(C_vm_close, mapped[[1]])
    map_fail(
      "vortani_file_error",
      sprintf(
        paste(
          "'%s' holds %s doubles, not the %s of `dim` (%s); it is left as it",
          "is. Give a `dim` whose product is %s, or leave out `dim` to map it",
          "as a vector."
        ),
        path, format(mapped[[2]] / 8, scientific = FALSE),
        format(count, scientific = FALSE), paste(dim, collapse = " x "),
        format(mapped[[2]] / 8, scientific = FALSE)
      )
    )
  }

  m <- new.env(parent = emptyenv())
  m$data <- mapped[[1]]
  m$bytes <- mapped[[2]]
  m$path <- normalizePath(path)
  m$shape <- new_shape(dim)
  lockEnvironment(m, bindings = TRUE)
  class(m) <- "vortani_map"
  m
}

#' Use a mapping of doubles
#'
#' Base R's generics work on the mappings that [map_doubles()] makes, and a
#' mapping reads like a double vector of `length(x)`: `x[i]` and `x[[i]]`
#' follow base R's subscript rules for positive, fractional (truncated),
#' negative, zero, `NA`, logical (recycled), missing, `NULL` and empty indices;
#' a matrix index is taken as a vector. What would reach past the end of the
#' file is an error instead of `NA`: positions past `length(x)`, logical
#' indices longer than the mapping, and character indices (a mapping has no
#' names). Factor indices are refused too. Any use of a closed mapping, or of
#' one restored from another session, is an error, except `print()` and
#' `str()`, which say what it is, `length()`, which gives the number of
#' doubles it mapped (tools that look at objects, such as a debugger, an
#' IDE's view of the workspace or a backtrace, ask for it), and `close()`,
#' which does nothing.
#'
#' `x[]` and `x[i]` read the file into their answer and allocate nothing
#' else: runs of consecutive positions (`x[]`, `x[a:b]`, `x[seq_len(k)]`) are
#' copied at once, R's compact sequences without being expanded, and other
#' positions are gathered one by one. A logical `i` (`x[x > 0.5]`) selects
#' the values as they are read, without positions made from it. A page of the file that is gone (it was
#' truncated) is an error naming the first position the read could not read.
#'
#' `print()` and `str()` read the first values only.
#'
#' Base R's functions compute on a mapping as they compute on its values
#' `x[]`; see [vortani_map_summaries] for those that read the file in place.
#'
#' `x[i] <- value` and `x[[i]] <- value` write into the file through the
#' Vortani package, with a trace line per element; positions are checked as
#' for `x[i]` before anything is written (see [map_positions()]). Without
#' Vortani loaded they stop with an error of class
#' `vortani_not_loaded_error` that says to load it.
#'
#' @param x,con A mapping made by [map_doubles()].
#' @param i Positions to read, as for a double vector (see above); for a
#'   mapping with dimensions, the rows, or with `x[i]` positions or a matrix
#'   index (see [vortani_map_matrix]).
#' @param j,... For a mapping with dimensions, the columns and further
#'   subscripts (see [vortani_map_matrix]); else not used by `[` and `[[`,
#'   and refused. For `x[i] <- value` and `x[[i]] <- value`, the subscripts.
#' @param drop For a mapping with dimensions, as for a matrix: `FALSE` keeps
#'   the dimensions of extent 1.
#' @param mode As for [as.vector()].
#' @param value For `x[i] <- value` and `x[[i]] <- value`, the values to
#'   write.
#' @return `length()`: the number of doubles. `[`, `[[`, `as.double()` and
#'   `as.vector()`: a double vector (`as.vector()` converts it to `mode`).
#'   `flush()`: `con`, invisibly. `close()`: `NULL`, invisibly. `print()`:
#'   `x`, invisibly.
#' @name vortani_map
#' @examples
#' path <- tempfile(fileext = ".bin")
#' writeBin(c(10, 20, 30), path)
#' m <- map_doubles(path)
#' length(m)
#' m[2:3]
#' m[-1]
#' m[c(TRUE, FALSE)]
#' m[[3]]
#' head(m, 2)
#' flush(m)
#' close(m)
#' unlink(path)
NULL

#' @rdname vortani_map
#' @export
length.vortani_map <- function(x) {
  if (!is.environment(x)) map_usable(x)
  .subset2(x, "bytes") / 8
}

#' @rdname vortani_map
#' @export
`[.vortani_map` <- function(x, i, j, ..., drop = TRUE) {
  # Subscripts beside `x` (and `drop`): more than one for x[i, j].
  count <- nargs() - (if (missing(drop)) 1 else 2)
  if (count == 2 && is.environment(x)) {
    # Numbers within an open matrix without dimnames (most reads), or
    # missing, read in one call, which checks them; NULL otherwise.
    shape <- .subset2(x, "shape")
    tried <- is.environment(shape) && is.null(shape$dimnames) &&
      (missing(i) || (is.double(i) || is.integer(i)) && is.null(attributes(i))) &&
      (missing(j) || (is.double(j) || is.integer(j)) && is.null(attributes(j)))
    if (tried) {
      values <- .Call(
        C_vm_read_matrix, .subset2(x, "data"), shape$dim, if (!missing(i)) i,
        if (!missing(j)) j, drop
      )
      if (!is.null(values)) {
        return(values)
      }
    }
    # Numbers that the read above refused (NA, or outside an extent) are not
    # looked at again as numbers within the matrix.
    return(read_matrix(
      x, if (missing(i)) every else i, if (missing(j)) every else j, drop,
      tried
    ))
  }
  if (count > 2) {
    return(read_cells(x, subscripts(i, j, ...), drop))
  }
  map_usable(x)
  data <- .subset2(x, "data")
  # Every value, and plain numbers within the mapping (most indices), are read
  # natively as they are, a compact sequence such as `a:b` without expanding
  # it; what that leaves (NULL) goes through index_positions().
  if (missing(i)) {
    values <- .Call(C_vm_read_plain, data, NULL)
    shape <- shape_of(x)
    if (!is.null(shape$dim)) {
      dim(values) <- shape$dim
      dimnames(values) <- shape$dimnames
    }
    return(values)
  }
  if ((is.double(i) || is.integer(i)) && is.null(attributes(i))) {
    values <- .Call(C_vm_read_plain, data, i)
    if (!is.null(values)) {
      return(values)
    }
  }
  # A logical subscript (`x[x > 0.5]`) selects as it is read, with no
  # positions made from it.
  if (is.logical(i) && !is.object(i)) {
    values <- .Call(C_vm_read_mask, data, i)
    if (!is.null(values)) {
      return(values)
    }
  }
  .Call(C_vm_read, data, index_positions(x, i))
}

#' @rdname vortani_map
#' @export
`[[.vortani_map` <- function(x, i, ...) {
  if (...length() > 0) {
    if (is.null(dim(x))) {
      map_fail("vortani_argument_error", "A mapping has one dimension: use `x[[i]]`.")
    }
    return(.Call(C_vm_read, .subset2(x, "data"), map_cells(x, i, ..., exact = TRUE)))
  }
  map_usable(x)
  .Call(C_vm_read, .subset2(x, "data"), index_positions(x, i, exact = TRUE))
}

#' @rdname vortani_map
#' @export
as.double.vortani_map <- function(x, ...) {
  map_usable(x)
  .Call(C_vm_read_plain, .subset2(x, "data"), NULL)
}

#' @rdname vortani_map
#' @export
as.vector.vortani_map <- function(x, mode = "any") {
  as.vector(as.double(x), mode)
}

#' @rdname vortani_map
#' @export
flush.vortani_map <- function(con) {
  map_usable(con)
  .Call(C_vm_flush, con$data)
  invisible(con)
}

#' @rdname vortani_map
#' @export
close.vortani_map <- function(con, ...) {
  .Call(C_vm_close, con$data)
  invisible(NULL)
}

#' @rdname vortani_map
#' @export
print.vortani_map <- function(x, ...) {
  status <- .Call(C_vm_status, x$data)
  if (status %in% c("closed", "unmapped")) {
    what <- if (status == "closed") "closed" else "not mapped in this session"
    cat("<vortani_map> ", what, "\n", "path: ", x$path, "\n", sep = "")
    return(invisible(x))
  }
  n <- x$bytes / 8
  d <- dim(x)
  cat(
    "<vortani_map> ",
    if (!is.null(d)) {
      paste0(paste(format(d, big.mark = ","), collapse = " x "), " = ")
    },
    format(n, big.mark = ",", scientific = FALSE),
    " doubles (", format_size(x$bytes), ")",
    if (status == "read-only") ", read-only", "\n",
    "path: ", x$path, "\n",
    sep = ""
  )
  if (length(d) == 2) {
    # The corner of a matrix: its first rows and columns.
    rows <- min(d[[1]], 6)
    cols <- min(d[[2]], 6)
    print(x[seq_len(rows), seq_len(cols), drop = FALSE])
    if (rows < d[[1]] || cols < d[[2]]) {
      cat("... showing", rows, "of", d[[1]], "rows and", cols, "of", d[[2]],
        "columns\n")
    }
    return(invisible(x))
  }
  shown <- min(n, 10)
  values <- format(x[seq_len(shown)])
  cat(values, if (n > shown) "...", fill = getOption("width"))
  invisible(x)
}

# A size in bytes as people read it: "24 bytes", "96 KiB", "1.5 GiB".
format_size <- function(bytes) {
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  k <- 0
  while (bytes >= 1024^(k + 1) && k < length(units) - 1) k <- k + 1
  size <- bytes / 1024^k
  size <- if (size >= 10 || k == 0) round(size) else round(size, 1)
  paste(format(size, scientific = FALSE), units[[k + 1]])
}

#' Stop unless a mapping can be used
#'
#' `map_usable(x)` answers whether `x` is a mapping that can be used (with
#' `write = TRUE`, written into) by returning it; otherwise it stops with an
#' error that says what happened, and what to do: `x` is a mapping that has
#' been closed, one restored from another session (by `readRDS()` or
#' `load()`), which is not mapped in this one, or, with `write = TRUE`, a
#' read-only one. Packages that write into mappings call it
#' before they write, so that every way of using a mapping says the same.
#'
#' @param x A mapping made by [map_doubles()].
#' @param write `TRUE` when `x` is to be written into.
#' @return `x`, invisibly.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 2)
#' map_usable(m, write = TRUE)
#' close(m)
#' try(map_usable(m))
#' unlink(path)
map_usable <- function(x, write = FALSE) {
  # Every read and write of a mapping starts here. `$` on an environment with
  # a class first looks for a `$` method, which costs more than the lookup
  # itself; .subset2() looks up the binding alone.
  if (!is.environment(x)) {
    if (!inherits(x, "vortani_map")) {
      map_refuse(x, "a mapping made by `map_doubles()`")
    }
    # What base R's pmax() and pmin() give when a mapping is their first
    # argument: the values, with the attributes of that argument.
    map_fail(
      "vortani_argument_error",
      paste(
        "`x` is not a mapping but a vector with the class of one, as",
        "pmax() and pmin() give it when a mapping is their first argument:",
        "give them `x[]`."
      )
    )
  }
  status <- .Call(C_vm_status, .subset2(x, "data"))
  message <- switch(status,
    closed = paste(
      "The mapping of '%s' has been closed: map its file again with",
      "`map_doubles()`."
    ),
    unmapped = paste(
      "The mapping of '%s' is not mapped in this session (it was saved and",
      "restored): map its file again with `map_doubles()`."
    ),
    `read-only` = if (write) {
      paste(
        "The mapping of '%s' is read-only: map its file with",
        "`readonly = FALSE` to write into it."
      )
    }
  )
  if (!is.null(message)) {
    kind <- if (status == "read-only") "readonly" else "closed"
    map_fail(sprintf("vortani_%s_error", kind), sprintf(message, x$path))
  }
  invisible(x)
}

#' Positions that an index selects in a mapping
#'
#' `map_positions()` resolves an index of a mapping to the positions that it
#' selects, by base R's rules for a double vector of `length(x)`, as `x[i]`
#' and `x[[i]]` read them; packages that write into mappings use it for
#' `x[i] <- value` and `x[[i]] <- value`, so that reads and writes select
#' alike. What would reach past the end of the mapping is an error (see
#' [vortani_map]). It takes one pass over `i`, and hands base R only the
#' indices that are not positions as given (negative, zero, `NA`, logical).
#'
#' `map_is_positions()` answers, in one pass over `i` that allocates
#' nothing, whether `i` is its own positions already, as `map_positions()`
#' would return it: a write can take such an `i` as its positions as it is.
#'
#' @param x A mapping made by [map_doubles()].
#' @param i An index as for a double vector, or missing for every element.
#' @param exact `TRUE` for the rules of `[[`: exactly one position.
#' @param write `TRUE` to check first, as `map_usable(x, write = TRUE)` does,
#'   that the mapping can be written: the check of a write and of its index
#'   in one call.
#' @return `map_positions()`: a double vector of positions in order, `NA`
#'   where the index is `NA`. Positive numbers are returned as given,
#'   fractions included; reads and writes truncate them.
#'   `map_is_positions()`: `TRUE` when `i` is a double vector without
#'   attributes of numbers from 1 to below `length(x) + 1`, none of them `NA`
#'   or `NaN`, into an open mapping (with `write = TRUE`, one that can be
#'   written, and positions that a write reaches); else `FALSE`.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 4)
#' map_positions(m, c(TRUE, FALSE))
#' map_positions(m, -2)
#' map_positions(m, c(0, 3, NA))
#' map_positions(m)
#' map_is_positions(m, c(4, 1.5))
#' map_is_positions(m, c(4, NA))
#' close(m)
#' unlink(path)
map_positions <- function(x, i, exact = FALSE, write = FALSE) {
  map_usable(x, write = write)
  if (missing(i)) {
    return(index_positions(x, exact = exact, write = write))
  }
  index_positions(x, i, exact, write)
}

#' @rdname map_positions
#' @export
map_is_positions <- function(x, i, write = FALSE) {
  is.double(i) && is.null(attributes(i)) && is.environment(x) &&
    .Call(C_vm_all_within, i, .subset2(x, "data"), write)
}

# map_positions() of the mapping `x`, once map_usable() has passed it: the
# one pass over `i` is vm_refuse_past_end(), which refuses what lies past the
# end and tells whether `i` is positions as given (most indices, returned as
# they are: the read or write truncates fractions, as base R does).
index_positions <- function(x, i, exact = FALSE, write = FALSE) {
  n <- length(x)
  data <- .subset2(x, "data")
  if (missing(i)) {
    if (exact) {
      map_fail(
        "vortani_argument_error",
        "`i` is missing: `x[[i]]` takes one position."
      )
    }
    return(reachable(as.double(seq_len(n)), n, data, write))
  }
  # A matrix of a column per dimension of a mapping with dimensions selects
  # a cell per row.
  if (!exact && is_matrix_index(i, dim(x))) {
    return(reachable(matrix_positions(x, i, dim(x)), n, data, write))
  }
  if (is.factor(i)) {
    map_fail(
      "vortani_argument_error",
      "`i` must not be a factor: use `as.integer()` or `as.character()`."
    )
  }
  if (is.character(i)) {
    map_fail(
      "vortani_argument_error",
      "`i` must not be character: a mapping has no names."
    )
  }
  if (!is.null(i) && (!(is.numeric(i) || is.logical(i)) || is.object(i))) {
    map_refuse(i, "numbers, a logical vector or missing")
  }
  if (is.logical(i) && length(i) > n) {
    map_fail(
      "vortani_bounds_error",
      sprintf(
        "`i` is a logical vector of length %s, longer than the mapping's %s.",
        length(i), n
      )
    )
  }
  given <- is.numeric(i) && .Call(C_vm_refuse_past_end, i, data, FALSE)
  i <- as.vector(i)
  if (given && !exact) {
    return(reachable(as.double(i), n, data, write))
  }
  if (exact && length(i) != 1) {
    map_fail(
      "vortani_length_error",
      sprintf(
        "`i` must be one position for `x[[i]]`, not %s.",
        if (length(i) == 0) "none" else length(i)
      )
    )
  }
  positions <- tryCatch(
    if (exact) seq_len(n)[[i]] else seq_len(n)[i],
    error = function(e) {
      if (exact) {
        map_fail(
          "vortani_bounds_error",
          sprintf(
            "`i` is %s: `x[[i]]` takes one position, from 1 to %s.",
            format(i, digits = 15), format(n, scientific = FALSE)
          )
        )
      }
      map_fail(
        "vortani_argument_error",
        sprintf("`i` cannot index the mapping: %s.", conditionMessage(e))
      )
    }
  )
  reachable(as.double(if (given) i else positions), n, data, write)
}

# `positions`, which an index of the mapping behind `data` resolved to, once
# a write is checked to reach them all: only a mapping of more than
# 2147483647 doubles holds positions that a write does not reach.
reachable <- function(positions, n, data, write) {
  if (write && n > 2147483647) {
    .Call(C_vm_refuse_past_end, positions, data, TRUE)
  }
  positions
}
