# What Vortani passes on from VortaniMap: map_doubles(), and which.min(),
# which.max() and all.equal(), which answer for a mapping and call base R's
# functions for everything else. They are documented where they are
# defined; the page here is R's usual index of re-exports, which links there
# and carries examples, so that `?map_doubles`,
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
#'   \item{VortaniMap}{[rownames<-()][VortaniMap::vortani_map_matrix],
#'     [colnames<-()][VortaniMap::vortani_map_matrix]: base R's functions,
#'     which name the rows or columns of a mapping with dimensions itself.}
#'   \item{VortaniMap}{[%*%][VortaniMap::vortani_map_matrix]: base R's
#'     matrix product, which takes a mapping on either side (passed on before
#'     R 4.4, where base R's does not dispatch on S3 classes).}
#'   \item{VortaniMap}{[which.min()][VortaniMap::vortani_map_summaries],
#'     [which.max()][VortaniMap::vortani_map_summaries]: base R's functions,
#'     which read a mapping in place (they mask base R's).}
#'   \item{VortaniMap}{[all.equal()][VortaniMap::vortani_map_values]: base
#'     R's function, which compares a mapping given as `target` or `current`
#'     by its values (it masks base R's).}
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
#'   rownames<- colnames<- %*%
#' @importFrom VortaniMap map_doubles which.min which.max all.equal
#' @export map_doubles which.min which.max all.equal
NULL

#' @importFrom VortaniMap map_positions map_is_positions map_usable map_fail
#' @importFrom VortaniMap map_describe
#' @importFrom VortaniMap map_cells map_cells_within map_dimnames
NULL

#' @importFrom VortaniMap colSums colMeans rowSums rowMeans
#' @importFrom VortaniMap rownames<- colnames<-
#' @export colSums colMeans rowSums rowMeans rownames<- colnames<-
NULL

# %*% of a mapping before R 4.4, where VortaniMap exports it.
#' @rawNamespace if (getRversion() < "4.4.0") {
#'   importFrom(VortaniMap, "%*%")
#'   export("%*%")
#' }
NULL
