#' @importFrom VortaniMap map_doubles
#' @export
VortaniMap::map_doubles
