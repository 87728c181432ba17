#' Vortani: traced scatter writes into files of doubles
#'
#' Vortani writes values into a file of doubles that is mapped into memory, at
#' 1-based positions and element by element, and prints one trace line per
#' element written. Every call is checked before anything is written, so a
#' refused call prints nothing and leaves the file unchanged. The files may be
#' larger than memory.
#'
#' @section Getting started:
#' `vignette("Vortani")` walks through mapping a file, writing into it,
#' capturing the trace, reading and closing.
#' `vignette("concurrency", package = "Vortani")` says what happens when
#' several processes share a file or an output, on an interrupt, when the
#' trace cannot be written, on a full disk and when the file is cut.
#'
#' @section Topics:
#' * [map_doubles()][VortaniMap::map_doubles]: map a file of doubles,
#'   creating it if asked.
#' * [replace_real()], `m[i] <- value` and `m[[i]] <- value`: write into a
#'   mapping, with a trace.
#' * [vortani_map_replacement]: which code writes into a mapping and which
#'   gets a copy of its values; `is.na<-` and `split<-` on a mapping.
#' * [VortaniMap::vortani_map]: read a mapping like a double vector, flush it
#'   to the file and close it.
#' * [VortaniMap::vortani_map_values]: base R's functions on a mapping, and
#'   [VortaniMap::vortani_map_summaries]: the sums, extremes and means that
#'   read the file in place.
#' * [VortaniMap::map_positions()]: the positions that an index selects, and
#'   [VortaniMap::map_usable()]: whether a mapping can be used.
#'
#' @section Errors:
#' Every error of Vortani is a condition, made by base R's [errorCondition()],
#' of the class `vortani_error` and of one class for its kind, as every error
#' of VortaniMap is: the classes, and the fields of those that have some, are
#' listed on VortaniMap's page [VortaniMap::map_fail()], which packages that
#' build on the mappings raise their errors with.
#'
#' ```
#' tryCatch(m[10] <- 1, vortani_bounds_error = function(e) "too far")
#' ```
#'
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 5)
#' m[c(2, 4)] <- c(1.5, -3)
#' replace_real(m, 5, 100)
#' m[]
#' close(m)
#'
#' # The file keeps what was written.
#' m <- map_doubles(path, readonly = TRUE)
#' m[4:5]
#' sum(m)
#' close(m)
#' unlink(path)
"_PACKAGE"

#' @useDynLib Vortani, .registration = TRUE
NULL
