# map_doubles() is VortaniMap's, re-exported and documented here in full, so
# that `?map_doubles` and `example(map_doubles)` after `library(Vortani)` find
# its page. The parameters are written out: a re-export has no formals for
# roxygen to inherit them by.
#' @inherit VortaniMap::map_doubles title description details return
#' @usage map_doubles(path, length = NULL, sparse = FALSE, readonly = FALSE)
#' @param path Path of the file. `~` is expanded.
#' @param length `NULL` to map an existing file, which must hold a whole
#'   number of doubles (at least one). Otherwise the number of doubles: a
#'   missing file is created with that many zeros, and an existing file must
#'   hold exactly that many. An existing file is never shrunk or grown.
#' @param sparse For a file that is created: `FALSE` (the default) reserves
#'   its disk space at once, so that a disk without room for it is an error
#'   here, with no file left behind. `TRUE` creates a sparse file, which takes
#'   disk space only where it is written; a write that then finds the disk
#'   full is an error of that write. Platforms or file systems that cannot
#'   reserve space always create sparse files. Ignored for existing files.
#' @param readonly `TRUE` maps an existing file for reading only, which needs
#'   no write access to it: reads and summaries work, and every write into the
#'   mapping is an error. `length`, when given, must then be the file's.
#' @seealso [replace_real()] to write into a mapping, and
#'   [VortaniMap::vortani_map] to read it, flush it and close it.
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 6)
#' m
#' m[c(1, 6)] <- c(-1, 1)
#' m[]
#' close(m)
#'
#' # Reopened, the file holds what was written.
#' m <- map_doubles(path, readonly = TRUE)
#' m[6]
#' sum(m)
#' close(m)
#' unlink(path)
#' @name map_doubles
#' @importFrom VortaniMap map_doubles
#' @export map_doubles
NULL

#' @importFrom VortaniMap map_index map_check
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
