#' Write values into a mapped array of doubles, with a trace
#'
#' `replace_real(x, positions, values)` stores `values[k]` at position
#' `positions[k]` of the array of doubles that `x` maps, element after element,
#' and prints one trace line per element written. `x[i] <- value` and
#' `x[[i]] <- value` do the same for a mapping, selecting positions as base R
#' does for a double vector.
#'
#' `replace_real()`, and a direct `.Call()` of its routine, write wherever
#' they are called from. `x[i] <- value` and
#' `x[[i]] <- value` write only from code that means to write into a mapping
#' (the global environment, and packages that name Vortani or VortaniMap in
#' their DESCRIPTION or import from them):
#' R's own functions that assign into their argument, such as `replace()` or
#' `ave()`, get a copy of the values instead (see
#' [vortani_map_replacement]).
#'
#' In `x[i] <- value` and `x[[i]] <- value`, `i` is an index as for a double
#' vector: positions are selected by base R's rules (see
#' [VortaniMap::map_positions()]) and `value`, numeric or logical, is
#' recycled as base R recycles it, with its warning when its length does not
#' divide the selection. Elements are written, and traced, in the order of the
#' selection; an `NA` position is skipped. The trace shows each position as
#' given when `i` is positive numbers, and as resolved otherwise.
#'
#' For a mapping with dimensions, `x[i, j] <- value` selects cells by base
#' R's rules for a matrix (see [VortaniMap::map_cells()] and
#' [VortaniMap::vortani_map_matrix]), writes them column after column, and
#' recycles `value` as base R does for a matrix: its length must divide the
#' cells'. An `NA` subscript skips its cells when `value` is one value.
#' `x[cbind(i, j)] <- value` takes a matrix index, recycled as `x[i]`. The
#' trace's `p` is the linear position: row `(p - 1) %% nrow(x) + 1` of
#' column `(p - 1) %/% nrow(x) + 1`. A mapping without dimensions refuses
#' further subscripts. A value given by position,
#' as in `` `[<-`(x, i, value) `` or `lapply(list(x), "[<-", i, value)`, is
#' taken as base R takes it. The methods are VortaniMap's, which hand the
#' assignment to Vortani: without Vortani loaded they stop with an error of
#' class `vortani_not_loaded_error`.
#'
#' A trace line reads
#'
#' `i 0 p 3.000000 p2 2 v 2.500000 o 7.000000`
#'
#' that is, the 0-based element counter, the position as given, the 0-based
#' offset it writes to, the new value and the value it replaced. A position
#' that occurs twice is written twice, in order, so the last value wins. The
#' lines go to R's console, so [sink()] or [capture.output()] with a `file`
#' take them (see `vignette("Vortani")`). What an interrupt, a full disk, a
#' trace that cannot be written or a file cut during the write leave behind,
#' and how several processes share a file, is in
#' `vignette("concurrency", package = "Vortani")`. A write runs on R's own
#' thread alone, so one R process per core (`parallel`, `future`, a batch
#' scheduler) costs what one process costs.
#'
#' `x` is an environment that binds `data` to an external pointer at the
#' first double of the array, in itself or in an enclosing environment: an
#' array of 8-byte IEEE 754 doubles in the machine's byte order, element `k`
#' at byte `8 * (k - 1)`. When the environment that binds `data` also binds
#' `bytes`, a single finite non-negative number within the address space,
#' that is the size of the array in bytes and no position past
#' `floor(bytes / 8)` is written; a `bytes` in any other environment is
#' ignored. [map_doubles()][VortaniMap::map_doubles] makes such environments
#' from files. Without `bytes`, `data` must be the pointer of such a mapping,
#' whose own size bounds the write (and bounds it also where `bytes` claims
#' more); another pointer without `bytes` is refused.
#'
#' The lines go out a chunk at a time, each chunk's elements written once
#' its lines are out. Into a regular file behind stdout (no [sink()]) a chunk
#' holds up to 4096 elements (and under 1 MiB of lines), and processes that
#' share the file (forked workers) take turns for each chunk under a lock on
#' it (`fcntl()`), so that their lines stay whole; into `/dev/null` behind
#' stdout (no [sink()]) a chunk is as large; elsewhere (a pipe, a terminal, a
#' sink, whose file R's API does not reach) a chunk holds up to 96 elements
#' and fits the C library's buffer, so it goes out in one write of whole
#' lines. After a kill (`SIGKILL`) or a full disk, the file and
#' the trace differ by one chunk at most: the file holds the elements of the
#' complete lines, give or take those of the last chunk. An interrupt is
#' seen within milliseconds.
#'
#' A trace that cannot be written (a full disk, a pipe whose reader has gone,
#' a closed stdout) ends the call with a `vortani_trace_error` at the first
#' chunk of lines that did not go out; from that chunk on nothing is written.
#'
#' R's compressed connections do not report a full disk. A [sink()] into
#' `gzfile()`, `bzfile()` or `xzfile()` holds back what its compressor has not
#' written out yet, and writes it later, or at `close()`, without a word when
#' that fails: a call whose trace stays within the compressor's buffer
#' completes, and its trace is lost. Only a write that the compressor makes
#' during the call shows its failure (the call then ends with the error above,
#' and the readable trace lags the elements written by the compressor's
#' buffer); an `xzfile()` sink also stops with an error of its own
#' ("fwrite error"). Sink into a plain file where the trace must be kept.
#'
#' A file that another process cuts while it is mapped keeps only what lies
#' within its new size, and the part of its last page past the new end takes
#' stores without keeping them. Each call compares the elements it writes
#' with the file's size as it is when it ends (also by an interrupt, a time
#' limit or an error of R code run inside it), at a bus error, and when it
#' begins if the file no longer backs the mapping's last page (its size is
#' looked up only then): an element that the file does not hold ends the call with a
#' `vortani_bus_error` whose `written` counts the elements before it, all in
#' the file, and whose `cut` is `TRUE`, in place of the interrupt or error.
#'
#' The whole call is checked before anything is written: a refused call is an
#' error, prints nothing and leaves the array unchanged. Positions are
#' truncated toward zero and must lie in 1 to 2147483647 (and within `bytes`):
#' `NA`, `NaN`, infinite, fractions below 1, 0 and negative positions are
#' refused. Refused too are an `x` that is not an environment or binds no
#' `data`, a `data` that is not an external pointer, `positions` or `values`
#' that are not numbers or logicals (strings, complex numbers, lists,
#' factors, dates) or whose lengths do not match (a direct `.Call()` takes
#' double vectors only, with `values` at least as long as `positions`), and
#' a write started by R code that runs inside another write (a calling
#' handler, an `options(error = )` function, [recover()]): "A write into a
#' mapping is in progress". A mapping that has been closed, that was
#' restored from another session or that is read-only is refused with the
#' message of [VortaniMap::map_usable()]. A mapping keeps its size: where base
#' R would grow a vector (a position past the end), `x[i] <- value` is an
#' error naming `i`.
#'
#' @param x A mapping from [map_doubles()][VortaniMap::map_doubles], or
#'   another environment that binds
#'   `data` and `bytes` as described in Details.
#' @param positions 1-based positions, numeric or logical.
#' @param values Values to write, numeric or logical: one per position, or a
#'   single value for every position. The bits of `NA` and `NaN` values are
#'   stored unchanged.
#' @return `x`, invisibly.
#' @seealso [map_doubles()][VortaniMap::map_doubles] to map a file,
#'   [VortaniMap::vortani_map] to read
#'   a mapping.
#' @export
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 5)
#' replace_real(m, c(1, 3, 3), c(10, 20, 30))
#' m[5] <- 0.5
#' m[-(1:3)] <- c(-1, -2)
#' m[]
#'
#' # A refused call prints nothing and writes nothing.
#' try(replace_real(m, c(2, 6), 1))
#' m[]
#' close(m)
#' unlink(path)
replace_real <- function(x, positions, values) {
  if (!is.environment(x)) map_refuse(x, "an environment")
  if (inherits(x, "vortani_map")) map_usable(x, write = TRUE)
  positions <- as_doubles(positions, "positions")
  values <- as_doubles(values, "values")
  # Refused here, before a single value is recycled over them.
  if (length(positions) > 2147483647) {
    map_fail(
      "vortani_length_error",
      sprintf(
        "`positions` has %.0f elements, more than the 2147483647 that one call takes.",
        length(positions)
      )
    )
  }
  if (length(values) == 1) {
    values <- rep_len(values, length(positions))
  } else if (length(values) != length(positions)) {
    map_fail(
      "vortani_length_error",
      sprintf(
        "`values` must hold one value or one per position, not %s for %s.",
        length(values), length(positions)
      )
    )
  }
  .Call(mmapReplaceReal, positions, values, x)
  invisible(x)
}

# `x[i] <- value` and `x[i, j, ...] <- value` for a mapping, made from
# `frame`: VortaniMap's method of `[<-` hands it over here, with `value` and
# `frame` named (so that more than four arguments are subscripts of cells).
# `spare` holds the positions of the last x[i, j] <- value, for the next one
# of as many cells (a variable of its own: `<<-` sets it in a third of the
# time of assigning into an environment).
assign_subset <- local({
  spare <- NULL
  function(x, i, j, ..., value, frame) {
    cells <- nargs() > 4
    if (!writes_into(frame)) {
      x <- x[]
      if (cells) {
        x[i, j, ...] <- value
      } else if (missing(i)) {
        x[] <- value
      } else {
        x[i] <- value
      }
      return(x)
    }
    if (cells) {
      # The positions go into the buffer of the last write of as many cells,
      # taken from `spare` while this write runs: a write from R code that
      # runs inside this one finds none. Numbers within an open matrix (most
      # writes) are checked in one call, and select no NA.
      into <- spare
      spare <<- NULL
      positions <- if (!missing(i) && !missing(j) && ...length() == 0) {
        map_cells_within(x, i, j, write = TRUE, into = into)
      }
      if (!is.null(positions) && is.double(value) && !is.object(value) &&
        length(value) == length(positions)) {
        # A value per cell (most writes): nothing to check or recycle.
        .Call(mmapReplaceReal, positions, value, x)
      } else {
        if (is.null(positions)) {
          if (is.null(dim(x))) {
            map_fail(
              "vortani_argument_error",
              "A mapping has one dimension: use `x[i] <- value`."
            )
          }
          positions <- map_cells(x, i, j, ..., write = TRUE, into = into)
        }
        write_cells(x, positions, value, anyNA(positions))
      }
      spare <<- positions
      return(x)
    }
    if (!missing(i) && map_is_positions(x, i, write = TRUE)) {
      # Plain positions within a writable mapping (most writes), none of them
      # NA: found in the one pass of that check.
      positions <- i
      skipped <- FALSE
    } else {
      # Any other index, in the one pass of map_positions() (the check above
      # stops at the first element that is not a plain position: the first of
      # a negative, logical or integer index).
      positions <- if (missing(i)) {
        map_positions(x, write = TRUE)
      } else {
        map_positions(x, i, write = TRUE)
      }
      skipped <- anyNA(positions)
    }
    if (!is.double(value) || is.object(value)) {
      value <- as_doubles(value, "value")
    }
    if (skipped && length(value) > 1) {
      map_fail(
        "vortani_argument_error",
        "`i` holds NA, which a write of more than one value does not allow."
      )
    }
    values <- if (length(value) == length(positions)) {
      value
    } else {
      recycled(value, length(positions))
    }
    if (skipped) {
      kept <- !is.na(positions)
      positions <- positions[kept]
      values <- values[kept]
    }
    # map_is_positions() or map_positions() has checked the mapping and
    # resolved `i` to positions that the write reaches: doubles of one
    # length, for the routine as they are. A bus error names the position and
    # the element of the write, which fits `i` as well as `positions`.
    .Call(mmapReplaceReal, positions, values, x)
    x
  }
})

# x[i, j, ...] <- value into the mapping `x`, at the `positions` that the
# subscripts select (`skipped`: some of them NA), with base R's checks of
# `value` for a matrix.
write_cells <- function(x, positions, value, skipped) {
  if (!is.double(value) || is.object(value)) {
    value <- as_doubles(value, "value")
  }
  n <- length(positions)
  if (n > 0 && length(value) == 0) {
    map_fail(
      "vortani_length_error",
      "`value` has length zero: there is nothing to write."
    )
  }
  if (skipped && length(value) > 1) {
    map_fail(
      "vortani_argument_error",
      "A subscript holds NA, which a write of more than one value does not allow."
    )
  }
  if (n > 0 && n %% length(value) != 0) {
    map_fail(
      "vortani_length_error",
      sprintf(
        "`value` holds %s values, which do not divide the %s cells selected.",
        length(value), n
      )
    )
  }
  values <- if (length(value) == n) value else rep_len(value, n)
  if (skipped) {
    kept <- !is.na(positions)
    positions <- positions[kept]
    values <- values[kept]
  }
  .Call(mmapReplaceReal, positions, values, x)
}

# `x[[i]] <- value` and `x[[i, j, ...]] <- value` for a mapping, made from
# `frame`: VortaniMap's method of `[[<-` hands it over here, with `value`
# named.
assign_element <- function(x, i, ..., value, frame) {
  if (!writes_into(frame)) {
    x <- x[]
    x[[i, ...]] <- value
    return(x)
  }
  if (...length() > 0 && is.null(dim(x))) {
    map_fail(
      "vortani_argument_error",
      "A mapping has one dimension: use `x[[i]] <- value`."
    )
  }
  positions <- if (...length() > 0) {
    map_cells(x, i, ..., exact = TRUE, write = TRUE)
  } else {
    map_positions(x, i, exact = TRUE, write = TRUE)
  }
  value <- as_doubles(value, "value")
  if (length(value) != 1) {
    map_fail(
      "vortani_length_error",
      sprintf("`value` must be one value, not %s.", length(value))
    )
  }
  .Call(mmapReplaceReal, positions, value, x)
  x
}

# `value` recycled over `n` elements, as base R's `[<-` recycles it, for a
# `value` whose length is not `n`.
recycled <- function(value, n) {
  if (n == 0) {
    return(double())
  }
  if (length(value) == 0) {
    map_fail(
      "vortani_length_error",
      "`value` has length zero: there is nothing to write."
    )
  }
  if (n %% length(value) != 0) {
    warning(
      "number of items to replace is not a multiple of replacement length",
      call. = FALSE
    )
  }
  rep_len(value, n)
}

as_doubles <- function(x, arg) {
  if (!is.numeric(x) && !is.logical(x)) {
    map_refuse(x, "numeric or logical", arg)
  }
  as.double(x)
}

