#' @keywords internal
"_PACKAGE"

#' @useDynLib VortaniMap, .registration = TRUE, .fixes = "C_"
NULL
