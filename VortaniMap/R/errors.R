# The errors of Vortani and VortaniMap, the refusal of an argument, and the
# words for a value in their messages: one of each for both packages' R
# code, as the native code of both has one (VortaniMap's entry points).

#' Errors of the mappings, for packages that build on them
#'
#' Every error of VortaniMap, and of the packages that write into its
#' mappings (Vortani), is a condition of a class for its kind (listed below)
#' and of the class that they share, `"vortani_error"`, made with
#' [errorCondition()] and raised without a call, so that code can tell them
#' apart without reading their messages. `map_fail()` raises one;
#' `map_refuse()` raises the `"vortani_argument_error"` of an argument `x`
#' that is not what it must be, with a message that names the argument and
#' words its value; `map_describe()` gives the words for a value in such a
#' message, as the native code of both packages words it: a single number,
#' flag or string as R prints it, `NULL`, else its type and length or its
#' class.
#'
#' @section Classes:
#' * `vortani_argument_error`: an argument, value or index that is not what
#'   the call takes (not numbers, a character or factor index, a position
#'   that is `NA`, `NaN`, infinite or below 1, a malformed `bytes`, an
#'   environment without `data`).
#' * `vortani_length_error`: `values` that do not match `positions`, a
#'   `value` of length zero, more than one value for `m[[i]] <- value`.
#' * `vortani_bounds_error`: a position past the end of the mapping, or past
#'   2147483647 for a write.
#' * `vortani_closed_error`: a mapping that has been closed, or that was saved
#'   and restored.
#' * `vortani_readonly_error`: a write into a read-only mapping.
#' * `vortani_in_progress_error`: a write started, or a `close()`, from R code
#'   that runs inside a write or a read of the mapping.
#' * `vortani_bus_error`: the file no longer backs the mapping (it was
#'   truncated, or its disk is full). For a write its fields are `position`
#'   (the position not written), `element` (its element of the write,
#'   1-based), `written` (the elements before it, written, traced and in the
#'   file) and `cut` (`TRUE` when the file was seen cut, before the write or
#'   during it: it holds fewer doubles than the mapping; `FALSE` for a disk
#'   that is full under a sparse file). A read has the same fields:
#'   `position` and `element` (for a summary, `sum(m)`, or a comparison that
#'   reads the whole file, `m > 0`, the first position it could not read as
#'   both; `NA` for the element of a matrix read, `m[i, j]`), `written` `NA`,
#'   and `cut` `TRUE` for a position past the end of a file that was cut, `NA`
#'   for a bus error (not looked at).
#' * `vortani_trace_error`: the trace could not be written; its fields are
#'   `position`, `element` (the first element not written) and `written`.
#' * `vortani_file_error`: a file that cannot be created, opened, mapped or
#'   flushed, or that does not hold a whole number of doubles.
#' * `vortani_not_loaded_error`: an assignment into a mapping
#'   (`m[i] <- value`) while only VortaniMap is loaded: writes need Vortani.
#' * `vortani_interface_error`: the VortaniMap loaded has another native
#'   interface than the one Vortani was built for; reinstall Vortani.
#'
#' @param kind The class of the error's kind, such as
#'   `"vortani_argument_error"`.
#' @param message The message.
#' @param x Any R value; for `map_refuse()`, the argument refused.
#' @param must What the argument must be, in words, such as
#'   `"TRUE or FALSE"`.
#' @param arg The argument's name; by default the expression given as `x`.
#' @return `map_fail()` and `map_refuse()` do not return. `map_describe()`
#'   gives a string.
#' @export
#' @examples
#' map_describe(2.5)
#' map_describe(letters)
#' map_describe(Sys.Date())
#' tryCatch(
#'   map_fail("vortani_argument_error", "`n` must be a number."),
#'   vortani_error = conditionMessage
#' )
#' n <- "two"
#' tryCatch(map_refuse(n, "a number"), vortani_error = conditionMessage)
map_fail <- function(kind, message) {
  stop(errorCondition(message, class = c(kind, "vortani_error"), call = NULL))
}

#' @rdname map_fail
#' @export
map_refuse <- function(x, must, arg = deparse1(substitute(x))) {
  map_fail(
    "vortani_argument_error",
    sprintf("`%s` must be %s, not %s.", arg, must, map_describe(x))
  )
}

#' @rdname map_fail
#' @export
map_describe <- function(x) .Call(C_vm_words, x)


# The shapes of scalar arguments that the checks above refuse.
is_flag <- function(x) isTRUE(x) || isFALSE(x)

is_number <- function(x) is.numeric(x) && length(x) == 1 && !is.na(x)
