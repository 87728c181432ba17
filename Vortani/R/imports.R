# What Vortani's code takes from VortaniMap. Vortani depends on VortaniMap,
# so library(Vortani) attaches it: map_doubles() and the functions that
# answer for a mapping (which.min(), all.equal(), colSums(), ...) are
# VortaniMap's alone, with their help pages there; Vortani declares none of
# them again.

#' @importFrom VortaniMap map_positions map_is_positions map_usable map_fail
#' @importFrom VortaniMap map_refuse
#' @importFrom VortaniMap map_cells map_cells_within map_dimnames
NULL
