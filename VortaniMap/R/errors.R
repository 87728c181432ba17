# The errors of Vortani and VortaniMap, and the words for a value in their
# messages: one of each for both packages' R code, as the native code of
# both has one (VortaniMap's entry points).

#' Errors of the mappings, for packages that build on them
#'
#' Every error of Vortani and VortaniMap is a condition of a class for its
#' kind (`"vortani_argument_error"`, `"vortani_bounds_error"`,
#' `"vortani_closed_error"`, ...; the Vortani package's help page `Vortani`
#' lists them) and of the class
#' that they share, `"vortani_error"`, made with [errorCondition()] and
#' raised without a call. `map_fail()` raises one; `map_describe()` gives
#' the words for a value in such a message, as the native code of both
#' packages words it: a single number, flag or string as R prints it,
#' `NULL`, else its type and length or its class.
#'
#' @param kind The class of the error's kind, such as
#'   `"vortani_argument_error"`.
#' @param message The message.
#' @param x Any R value.
#' @return `map_fail()` does not return. `map_describe()` gives a string.
#' @export
#' @examples
#' map_describe(2.5)
#' map_describe(letters)
#' map_describe(Sys.Date())
#' tryCatch(
#'   map_fail("vortani_argument_error", "`n` must be a number."),
#'   vortani_error = conditionMessage
#' )
map_fail <- function(kind, message) {
  stop(errorCondition(message, class = c(kind, "vortani_error"), call = NULL))
}

#' @rdname map_fail
#' @export
map_describe <- function(x) .Call(C_vm_words, x)

