# The summaries of a mapping that read its file in place, in bounded memory:
# sum(), prod(), min(), max(), range(), any(), all(), mean(), anyNA(),
# which.min() and which.max(). Their native routines are in summary.cpp.

#' Summaries that read a mapping in place
#'
#' `sum()`, `prod()`, `min()`, `max()`, `range()`, `any()`, `all()`,
#' `mean()`, `anyNA()`, `which.min()` and `which.max()` of a mapping read its
#' file where it lies, once (`mean()` twice), without copying the values into
#' R's memory, so they work on files larger than memory. Their answers are
#' base R's on the values `x[]`, bit for bit: sums and products are taken in
#' long double in order, `mean()` makes base R's second pass, `NA` wins over
#' `NaN`, and the warnings are base R's (`min()` of nothing but `NA` with
#' `na.rm = TRUE` is `Inf`, with a warning; `any()` warns that it coerces
#' doubles to logical). Other arguments beside a mapping are summarised as
#' base R summarises them.
#'
#' The file is read in blocks of 512 KiB. `min()`, `max()`, `which.min()` and
#' `which.max()` find one extreme per pass (`range()` both), without a branch
#' per value. A page of the file that is gone (it was truncated) is an R
#' error, not a crash.
#'
#' R code that runs between two blocks of a summary (an interrupt's handler
#' that resumes, an event loop's callback) cannot close the mapping: `close()`
#' is an error until the summary has ended. Unloading VortaniMap there keeps
#' its native library loaded (R unloads a namespace whatever its
#' `.onUnload()` says), with a warning, and so does unloading it while any
#' mapping has not been collected.
#'
#' A trimmed mean (`trim > 0`) needs the sorted values and reads `x[]`, as do
#' `na.rm` or `finite` values other than `TRUE` and `FALSE`.
#'
#' `which.min()` and `which.max()` are not generic in base R: VortaniMap's
#' are plain functions that read a mapping in place and call base R's
#' functions for everything else, as they are; attaching VortaniMap (or
#' Vortani) masks base R's, which changes nothing else, not even the class
#' of an error raised in their argument.
#'
#' @param x A mapping made by [map_doubles()] (for `which.min()` and
#'   `which.max()`: anything base R's functions take).
#' @param ... Mappings and other arguments, as for [sum()] and [range()].
#' @param na.rm As for [sum()] and [mean()]: `TRUE` leaves out `NA` and
#'   `NaN`.
#' @param trim As for [mean()].
#' @param recursive As for [anyNA()]; a mapping holds no lists.
#' @return As base R's functions on `x[]`.
#' @name vortani_map_summaries
#' @examples
#' path <- tempfile(fileext = ".bin")
#' writeBin(c(3, 1, NA, 2), path)
#' m <- map_doubles(path)
#' sum(m)
#' sum(m, na.rm = TRUE)
#' range(m, na.rm = TRUE)
#' mean(m, na.rm = TRUE)
#' which.max(m)
#' anyNA(m)
#' close(m)
#' unlink(path)
NULL

#' @rdname vortani_map_summaries
#' @export
Summary.vortani_map <- function(..., na.rm = FALSE) {
  args <- list(...)
  finite <- FALSE
  if (.Generic == "range" && "finite" %in% names(args)) {
    finite <- args[["finite"]]
    args <- args[names(args) != "finite"]
  }
  if (!is_flag(na.rm) || !is_flag(finite) || !all(vapply(args, plain, NA))) {
    # Base R reads these flags, and arguments of other types (strings
    # compared as strings, complex numbers, objects), as it reads them.
    args <- values_of(args)
  } else if (.Generic %in% c("sum", "prod")) {
    return(accumulated(args, .Generic, na.rm))
  } else {
    args <- lapply(args, summarised, .Generic, na.rm, finite)
  }
  flags <- list(na.rm = na.rm)
  if (.Generic == "range") flags$finite <- finite
  do.call(.Generic, c(args, flags), envir = baseenv())
}

#' @rdname vortani_map_summaries
#' @export
mean.vortani_map <- function(x, trim = 0, na.rm = FALSE, ...) {
  map_usable(x)
  if (!is.numeric(trim) || length(trim) != 1 || is.na(trim) || trim > 0) {
    return(mean(x[], trim = trim, na.rm = na.rm, ...))
  }
  .Call(C_vm_mean, x$data, isTRUE(na.rm))
}

#' @rdname vortani_map_summaries
#' @export
anyNA.vortani_map <- function(x, recursive = FALSE) {
  map_usable(x)
  .Call(C_vm_any_na, x$data)
}

# which.min() and which.max() are not generic in base R: these are base R's
# for everything but a mapping (see base-functions.R).

#' @rdname vortani_map_summaries
#' @export
which.min <- for_mappings("which.min", "which_in_place_min")

#' @rdname vortani_map_summaries
#' @export
which.max <- for_mappings("which.max", "which_in_place_max")

which_in_place_min <- function(x) {
  map_usable(x)
  .Call(C_vm_which, .subset2(x, "data"), FALSE)
}

which_in_place_max <- function(x) {
  map_usable(x)
  .Call(C_vm_which, .subset2(x, "data"), TRUE)
}

# sum() or prod() of `args` as base R takes them: each argument's own sum or
# product (in long double), added to or multiplied into a double in order.
# Integers and logicals are summed as doubles, as base R does once one
# argument is a double.
accumulated <- function(args, generic, na.rm) {
  total <- if (generic == "sum") 0 else 1
  combine <- if (generic == "sum") `+` else `*`
  for (a in args) {
    if (inherits(a, "vortani_map")) {
      part <- summarised(a, generic, na.rm, FALSE)
    } else {
      if (is.integer(a) || is.logical(a)) {
        # An integer or logical NA makes base R's sum NA at once, whatever
        # NaN the other arguments hold.
        if (generic == "sum" && !na.rm && anyNA(a)) {
          return(NA_real_)
        }
        a <- as.double(a)
      }
      part <- do.call(generic, list(a, na.rm = na.rm), envir = baseenv())
    }
    total <- combine(total, part)
  }
  total
}

# What stands for the mapping `x` in the summary `generic` of several
# arguments: a double vector of at most two values that base R summarises as
# it would summarise every value of `x`. Other arguments are left as they are.
summarised <- function(x, generic, na.rm, finite) {
  if (!inherits(x, "vortani_map")) {
    return(x)
  }
  map_usable(x)
  drop <- if (generic == "range" && finite) 2L else if (na.rm) 1L else 0L
  switch(generic,
    sum = .Call(C_vm_sum, x$data, na.rm),
    prod = .Call(C_vm_prod, x$data, na.rm),
    min = .Call(C_vm_extremes, x$data, drop, 0L),
    max = .Call(C_vm_extremes, x$data, drop, 1L),
    range = .Call(C_vm_extremes, x$data, drop, 2L),
    any = .Call(C_vm_truth, x$data, FALSE),
    all = .Call(C_vm_truth, x$data, TRUE)
  )
}

# Is `x` an argument that the summaries of a mapping take beside it as they
# are: a mapping, NULL, or numbers or logicals that are not objects? Names
# and dimensions may come with them, as a summary drops them; by_block()
# (compute.R) refuses them, as an answer made block by block would lose them.
plain <- function(x) {
  inherits(x, "vortani_map") || is.null(x) ||
    (is.double(x) || is.integer(x) || is.logical(x)) && !is.object(x)
}
