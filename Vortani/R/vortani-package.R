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
#' capturing the trace, reading and closing, and what happens when several
#' processes share a file, on an interrupt or on a full disk.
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
#' * [VortaniMap::map_index()]: the positions that an index selects, and
#'   [VortaniMap::map_check()]: whether a mapping can be used.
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
