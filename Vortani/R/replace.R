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
#' @param x An environment in the convention above, such as a mapping from
#'   [map_doubles()].
#' @param positions 1-based positions, numeric or logical.
#' @param values Values to write, numeric or logical: one per position, or a
#'   single value for every position. The bits of `NA` and `NaN` values are
#'   stored unchanged.
#' @param i Positions: positive numbers, a logical vector (recycled, as in
#'   base R) or missing for every element.
#' @param value Values, as `values`.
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
  scatter(x, map_index(x, i), value, "i", "value")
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
