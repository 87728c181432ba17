#' Write values into a mapped array of doubles, with a trace
#'
#' Stores `values[k]` at position `positions[k]` of the array of doubles that
#' `x` maps, element after element, and prints one line per element on the
#' console:
#'
#' `i 0 p 3.000000 p2 2 v 2.500000 o 7.000000`
#'
#' that is, the 0-based element counter, the position as given, the 0-based
#' offset it writes to, the new value and the value it replaced. A position
#' that occurs twice is written twice, in order, so the last value wins.
#'
#' `x` is an environment that binds `data` to an external pointer at the
#' first double of the array, in itself or in an enclosing environment. When
#' the environment that binds `data` also binds `bytes`, that is the size of
#' the array in bytes and no position past it is written. [map_doubles()]
#' makes such environments from files.
#'
#' The whole call is checked before anything is written: a refused call is an
#' error, prints nothing and leaves the array unchanged. Positions are
#' truncated toward zero and must lie in 1 to 2147483647 (and within `bytes`).
#'
#' A write of 768 elements or more formats its trace lines on a second
#' thread while R's thread prints them; the lines are the same. Set
#' `options(Vortani.threads = 1)` to keep every write on R's thread, for
#' example where each of many R processes should use one core.
#'
#' @param x An environment in the convention above, such as a mapping from
#'   [map_doubles()].
#' @param positions 1-based positions, numeric or logical.
#' @param values Values to write, numeric or logical: one per position, or a
#'   single value for every position. The bits of `NA` and `NaN` values are
#'   stored unchanged.
#' @param i An index as for a double vector: `x[i] <- value` and
#'   `x[[i]] <- value` select positions by base R's rules (see
#'   [VortaniMap::map_index()]) and recycle `value` as base R does, with its
#'   warning when the length of `value` does not divide the selection.
#'   Elements are written, and traced, in the order of the selection; an `NA`
#'   position is skipped. The trace shows each position as given when `i` is
#'   positive numbers, and as resolved otherwise.
#' @param value Values, numeric or logical.
#' @param ... Not used; extra indices are refused.
#' @return `x`, invisibly.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 5)
#' replace_real(m, c(1, 3, 3), c(10, 20, 30))
#' m[5] <- 0.5
#' m[]
#' close(m)
#' unlink(path)
replace_real <- function(x, positions, values) {
  scatter(x, positions, values, "positions", "values")
}

#' @rdname replace_real
#' @export
`[<-.vortani_map` <- function(x, i, ..., value) {
  if (...length() > 0) {
    stop("A mapping has one dimension: use `x[i] <- value`.", call. = FALSE)
  }
  value <- as_doubles(value, "value")
  positions <- if (missing(i)) map_index(x) else map_index(x, i)
  skipped <- is.na(positions)
  if (any(skipped) && length(value) > 1) {
    stop(
      "`i` holds NA, which a write of more than one value does not allow.",
      call. = FALSE
    )
  }
  values <- recycled(value, length(positions))
  if (any(skipped)) {
    positions <- positions[!skipped]
    values <- values[!skipped]
  }
  write_index(x, positions, values)
}

#' @rdname replace_real
#' @export
`[[<-.vortani_map` <- function(x, i, ..., value) {
  if (...length() > 0) {
    stop("A mapping has one dimension: use `x[[i]] <- value`.", call. = FALSE)
  }
  value <- as_doubles(value, "value")
  if (length(value) != 1) {
    stop(
      sprintf("`value` must be one value, not %s.", length(value)),
      call. = FALSE
    )
  }
  write_index(x, map_index(x, i, exact = TRUE), value)
}

# `value` recycled over `n` elements, as base R's `[<-` recycles it.
recycled <- function(value, n) {
  if (n == 0) {
    return(double())
  }
  if (length(value) == 0) {
    stop("`value` has length zero: there is nothing to write.", call. = FALSE)
  }
  if (n %% length(value) != 0) {
    warning(
      "number of items to replace is not a multiple of replacement length",
      call. = FALSE
    )
  }
  rep_len(value, n)
}

# The write of `x[i] <- value` once `i` is resolved; its errors name `i`.
write_index <- function(x, positions, values) {
  tryCatch(
    scatter(x, positions, values, "positions", "values"),
    error = function(e) {
      message <- sub(
        "^`positions\\[([0-9]+)\\]` \\(([^)]*)\\)",
        "Position \\2 (element \\1 of the write)", conditionMessage(e)
      )
      stop(message, call. = FALSE)
    }
  )
}

scatter <- function(x, positions, values, positions_arg, values_arg) {
  if (!is.environment(x)) {
    stop(sprintf("`x` must be an environment, not %s.", describe(x)),
      call. = FALSE
    )
  }
  positions <- as_doubles(positions, positions_arg)
  values <- as_doubles(values, values_arg)
  if (length(values) == 1) {
    values <- rep_len(values, length(positions))
  } else if (length(values) != length(positions)) {
    stop(
      sprintf(
        "`%s` must hold one value or one per position, not %s for %s.",
        values_arg, length(values), length(positions)
      ),
      call. = FALSE
    )
  }
  .Call(mmapReplaceReal, positions, values, x)
  invisible(x)
}

as_doubles <- function(x, arg) {
  if (!is.numeric(x) && !is.logical(x)) {
    stop(sprintf("`%s` must be numeric or logical, not %s.", arg, describe(x)),
      call. = FALSE
    )
  }
  as.double(x)
}

describe <- function(x) {
  if (is.null(x)) "NULL" else sprintf("<%s>", class(x)[[1]])
}
