# What Vortani passes on from VortaniMap: map_doubles(), and the generics
# which.min(), which.max() and all.equal() with VortaniMap's methods for a
# mapping. They
# are documented where they are defined; the page here is R's usual index of
# re-exports, which links there and carries examples, so that `?map_doubles`,
# `help(package = "Vortani")` and `example(map_doubles)` after
# `library(Vortani)` all lead to VortaniMap's pages.

#' Objects exported from other packages
#'
#' These objects are imported from other packages. Follow the links below to
#' see their documentation.
#'
#' \describe{
#'   \item{VortaniMap}{[map_doubles()][VortaniMap::map_doubles]: map a file
#'     of doubles, creating it if asked.}
#'   \item{VortaniMap}{[colSums()][VortaniMap::vortani_map_matrix],
#'     [colMeans()][VortaniMap::vortani_map_matrix],
#'     [rowSums()][VortaniMap::vortani_map_matrix],
#'     [rowMeans()][VortaniMap::vortani_map_matrix]: base R's functions,
#'     which read a mapping with dimensions in place.}
#'   \item{VortaniMap}{[which.min()][VortaniMap::vortani_map_summaries],
#'     [which.max()][VortaniMap::vortani_map_summaries]: S4 generics whose
#'     default is base R's function, with methods that read a mapping in
#'     place.}
#'   \item{VortaniMap}{[all.equal()][VortaniMap::vortani_map_values]: an S4
#'     generic whose default is base R's function, which compares a mapping
#'     given as `current` by its values.}
#' }
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 6)
#' m[c(1, 6)] <- c(-1, 1)
#' which.min(m)
#' which.max(m)
#' all.equal(c(-1, 0, 0, 0, 0, 1), m)
#' close(m)
#' unlink(path)
#' @docType import
#' @keywords internal
#' @name reexports
#' @aliases map_doubles which.min which.max all.equal colSums colMeans rowSums rowMeans
#' @importFrom VortaniMap map_doubles
#' @export map_doubles
NULL

#' @importFrom VortaniMap map_index map_within map_check map_fail map_describe
#' @importFrom VortaniMap map_cells map_cells_within map_dimnames
NULL

#' @importFrom VortaniMap colSums colMeans rowSums rowMeans
#' @export colSums colMeans rowSums rowMeans
NULL

# VortaniMap's which.min() and which.max(), S4 generics whose default is base
# R's function and which read a mapping in place, and its all.equal(), an S4
# generic that compares a mapping given as `current` by its values, are this
# package's too.
methods::setGeneric("which.min")
methods::setGeneric("which.max")
methods::setGeneric("all.equal")

#' @importFrom methods setGeneric
#' @importMethodsFrom VortaniMap which.min which.max all.equal
#' @exportMethod which.min which.max all.equal
NULL
