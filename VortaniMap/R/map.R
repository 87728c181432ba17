#' Map a file of doubles into memory
#'
#' Maps a file that holds IEEE 754 doubles in the machine's byte order,
#' read-write and shared, so that writes into the mapping reach the file and
#' every other mapping of it.
#'
#' The result is an environment of class `vortani_map` with locked bindings:
#'
#' * `data`: an external pointer at the first double of the file;
#' * `bytes`: the size of the mapping in bytes;
#' * `path`: the normalized path of the file.
#'
#' Read it with `m[i]` (or `m[]` for every element), write into it with
#' `Vortani::replace_real()` or `m[i] <- value`, sync it to the file with
#' `flush(m)` and release it with `close(m)`. A mapping that is no longer
#' referenced is closed when R collects it, and at the latest when R exits.
#'
#' @param path Path of the file. `~` is expanded.
#' @param length `NULL` to map an existing file, which must hold a whole
#'   number of doubles (at least one). Otherwise the number of doubles: a
#'   missing file is created with that many zeros, and an existing file must
#'   hold exactly that many. An existing file is never shrunk or grown.
#' @param sparse For a file that is created: `FALSE` (the default) reserves
#'   its disk space at once, so that a disk without room for it is an error
#'   here, with no file left behind. `TRUE` creates a sparse file, which takes
#'   disk space only where it is written; a write that then finds the disk
#'   full is an error of that write. Platforms or file systems that cannot
#'   reserve space always create sparse files. Ignored for existing files.
#' @return An environment of class `vortani_map`.
#' @seealso [length.vortani_map()], [close.vortani_map()] and the other
#'   methods.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 4)
#' m
#' m[]
#' close(m)
#' unlink(path)
map_doubles <- function(path, length = NULL, sparse = FALSE) {
  if (!is.character(path) || base::length(path) != 1 || is.na(path) ||
    !nzchar(path)) {
    stop(sprintf("`path` must be a single file path, not %s.", describe(path)),
      call. = FALSE
    )
  }
  if (is.null(length)) {
    count <- -1
  } else {
    if (!is.numeric(length) || base::length(length) != 1 || is.na(length) ||
      !is.finite(length) || length < 1 || length != trunc(length) ||
      length > 2^50) {
      stop(
        sprintf(
          "`length` must be a whole number of doubles from 1 to 2^50, not %s.",
          describe(length)
        ),
        call. = FALSE
      )
    }
    count <- as.double(length)
  }
  if (!is.logical(sparse) || base::length(sparse) != 1 || is.na(sparse)) {
    stop(sprintf("`sparse` must be TRUE or FALSE, not %s.", describe(sparse)),
      call. = FALSE
    )
  }

  path <- path.expand(path)
  mapped <- .Call(C_vm_open, path, count, sparse)

  m <- new.env(parent = emptyenv())
  m$data <- mapped[[1]]
  m$bytes <- mapped[[2]]
  m$path <- normalizePath(path)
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
#' names). Factor indices are refused too. Any use of a closed mapping is an
#' error, except `print()`, which says that it is closed, and `close()`, which
#' does nothing.
#'
#' @param x,con A mapping made by [map_doubles()].
#' @param i Positions to read, as for a double vector (see above).
#' @param mode As for [as.vector()].
#' @param ... Not used; extra indices are refused.
#' @return `length()`: the number of doubles. `[`, `[[`, `as.double()` and
#'   `as.vector()`: a double vector (`as.vector()` converts it to `mode`).
#'   `flush()`: `con`, invisibly. `close()`: `NULL`, invisibly. `print()`:
#'   `x`, invisibly.
#' @name vortani_map
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 3)
#' length(m)
#' m[2:3]
#' m[-1]
#' m[[3]]
#' head(m, 2)
#' flush(m)
#' close(m)
#' unlink(path)
NULL

#' @rdname vortani_map
#' @export
length.vortani_map <- function(x) {
  check_open(x)
  x$bytes / 8
}

#' @rdname vortani_map
#' @export
`[.vortani_map` <- function(x, i, ...) {
  if (...length() > 0) {
    stop("A mapping has one dimension: use `x[i]`.", call. = FALSE)
  }
  check_open(x)
  .Call(C_vm_read, x$data, map_index(x, i))
}

#' @rdname vortani_map
#' @export
`[[.vortani_map` <- function(x, i, ...) {
  if (...length() > 0) {
    stop("A mapping has one dimension: use `x[[i]]`.", call. = FALSE)
  }
  check_open(x)
  .Call(C_vm_read, x$data, map_index(x, i, exact = TRUE))
}

#' @rdname vortani_map
#' @export
as.double.vortani_map <- function(x, ...) x[]

#' @rdname vortani_map
#' @export
as.vector.vortani_map <- function(x, mode = "any") as.vector(x[], mode)

#' @rdname vortani_map
#' @export
flush.vortani_map <- function(con) {
  check_open(con)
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
  if (!.Call(C_vm_is_open, x$data)) {
    cat("<vortani_map> closed\n", "path: ", x$path, "\n", sep = "")
    return(invisible(x))
  }
  n <- x$bytes / 8
  cat(
    "<vortani_map> ", format(n, big.mark = ","), " doubles (",
    format(x$bytes, big.mark = ","), " bytes)\n",
    "path: ", x$path, "\n",
    sep = ""
  )
  shown <- min(n, 10)
  values <- format(x[seq_len(shown)])
  cat(values, if (n > shown) "...", fill = getOption("width"))
  invisible(x)
}

check_open <- function(x) {
  if (!.Call(C_vm_is_open, x$data)) {
    stop(sprintf("The mapping of '%s' has been closed.", x$path), call. = FALSE)
  }
}

#' Positions that an index selects in a mapping
#'
#' Resolves an index of a mapping to the positions that it selects, by base
#' R's rules for a double vector of `length(x)`, as `x[i]` and `x[[i]]` read
#' them; packages that write into mappings use it for `x[i] <- value` and
#' `x[[i]] <- value`, so that reads and writes select alike. What would reach
#' past the end of the mapping is an error (see [vortani_map]).
#'
#' @param x A mapping made by [map_doubles()].
#' @param i An index as for a double vector, or missing for every element.
#' @param exact `TRUE` for the rules of `[[`: exactly one position.
#' @return A double vector of positions in order, `NA` where the index is
#'   `NA`. Positive numbers are returned as given, fractions included; reads
#'   and writes truncate them.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 4)
#' map_index(m, c(TRUE, FALSE))
#' map_index(m, -2)
#' map_index(m, c(0, 3, NA))
#' map_index(m)
#' close(m)
#' unlink(path)
map_index <- function(x, i, exact = FALSE) {
  n <- length(x)
  if (missing(i)) {
    if (exact) {
      stop("`i` is missing: `x[[i]]` takes one position.", call. = FALSE)
    }
    return(as.double(seq_len(n)))
  }
  if (is.factor(i)) {
    stop("`i` must not be a factor: use `as.integer()` or `as.character()`.",
      call. = FALSE
    )
  }
  if (is.character(i)) {
    stop("`i` must not be character: a mapping has no names.", call. = FALSE)
  }
  if (!is.null(i) && (!(is.numeric(i) || is.logical(i)) || is.object(i))) {
    stop(
      sprintf(
        "`i` must be numbers, a logical vector or missing, not %s.",
        describe(i)
      ),
      call. = FALSE
    )
  }
  if (is.logical(i) && length(i) > n) {
    stop(
      sprintf(
        "`i` is a logical vector of length %s, longer than the mapping's %s.",
        length(i), n
      ),
      call. = FALSE
    )
  }
  if (is.numeric(i)) {
    past <- which(i >= n + 1)
    if (length(past) > 0) {
      k <- past[[1]]
      stop(
        sprintf(
          paste(
            "`i[%s]` is %s, past the end of the mapping (%s doubles):",
            "a mapping does not grow."
          ),
          k, format(i[[k]], digits = 15), n
        ),
        call. = FALSE
      )
    }
  }
  i <- as.vector(i)
  # Positive numbers (most indices) are their own positions, as given: the
  # read or write truncates them, as base R does.
  given <- is.numeric(i) && !anyNA(i) && all(i >= 1)
  if (given && !exact) {
    return(as.double(i))
  }
  positions <- tryCatch(
    if (exact) seq_len(n)[[i]] else seq_len(n)[i],
    error = function(e) {
      stop(sprintf("`i` cannot index the mapping: %s.", conditionMessage(e)),
        call. = FALSE
      )
    }
  )
  as.double(if (given) i else positions)
}

describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.object(x)) {
    return(sprintf("an object of class <%s>", class(x)[[1]]))
  }
  if (is.atomic(x) && length(x) == 1) {
    return(if (is.character(x)) encodeString(x, quote = "\"") else format(x))
  }
  type <- typeof(x)
  if (is.atomic(x)) type <- paste(type, "vector")
  paste(if (grepl("^[aeiou]", type)) "an" else "a", type)
}
