#' @importFrom VortaniMap map_doubles
#' @export
VortaniMap::map_doubles

#' @importFrom VortaniMap map_index
NULL
