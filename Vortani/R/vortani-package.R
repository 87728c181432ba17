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
#' Every error of Vortani and VortaniMap is a condition, made by base R's
#' [errorCondition()], of the class `vortani_error` and of one class for its
#' kind, so that code can tell them apart without reading their messages:
#' * `vortani_argument_error`: an argument, value or index that is not what
#'   the call takes (not numbers, a character or factor index, a position
#'   that is `NA`, `NaN`, infinite or below 1, a malformed `bytes`, an
#'   environment without `data`).
#' * `vortani_length_error`: `values` that do not match `positions`, a
#'   `value` of length zero, more than one value for `m[[i]] <- value`.
#' * `vortani_bounds_error`: a position past the end of the mapping, or past
#'   2147483647 for a write.
#' * `vortani_closed_error`: a mapping that has been closed, or that was saved
#'   and restored.
#' * `vortani_readonly_error`: a write into a read-only mapping.
#' * `vortani_in_progress_error`: a write started, or a `close()`, from R code
#'   that runs inside a write or a read of the mapping.
#' * `vortani_bus_error`: the file no longer backs the mapping (it was
#'   truncated, or its disk is full). For a write its fields are `position`
#'   (the position not written), `element` (its element of the write,
#'   1-based), `written` (the elements before it, written, traced and in the
#'   file) and `cut` (`TRUE` when the file was seen cut, before the write or
#'   during it: it holds fewer doubles than the mapping; `FALSE` for a disk
#'   that is full under a sparse file). A read has the same fields:
#'   `position` and `element` (for a summary, `sum(m)`, or a comparison that
#'   reads the whole file, `m > 0`, the first position it could not read as
#'   both; `NA` for the element of a matrix read, `m[i, j]`), `written` `NA`,
#'   and `cut` `TRUE` for a position past the end of a file that was cut, `NA`
#'   for a bus error (not looked at).
#' * `vortani_trace_error`: the trace could not be written; its fields are
#'   `position`, `element` (the first element not written) and `written`.
#' * `vortani_file_error`: a file that cannot be created, opened, mapped or
#'   flushed, or that does not hold a whole number of doubles.
#' * `vortani_not_loaded_error`: an assignment into a mapping
#'   (`m[i] <- value`) while only VortaniMap is loaded: writes need Vortani.
#' * `vortani_interface_error`: the VortaniMap loaded has another native
#'   interface than the one Vortani was built for; reinstall Vortani.
#'
#' ```
#' tryCatch(m[10] <- 1, vortani_bounds_error = function(e) "too far")
#' ```
#'
#' Packages that build on these raise their errors the same way with
#' [VortaniMap::map_fail()], and word values in them with
#' [VortaniMap::map_describe()].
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
