#' @keywords internal
"_PACKAGE"

#' @useDynLib Vortani, .registration = TRUE
NULL
