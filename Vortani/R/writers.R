# Who writes into a mapping. A mapping is a handle to a file, like a
# connection: R never copies it, so a function that assigns into what it
# takes to be its own copy of its argument (pmax(), replace(), ave()) would
# write into the file. The replacement methods of a mapping write only for
# code that means to write into one; everyone else gets a plain double vector
# of the values with the assignment applied, and the file is left alone.

# Does code evaluated in `frame` mean to write into a mapping? Yes when the
# top environment of that code is the global environment (a script, the
# user's own functions, local(), closures, handlers, an environment chain
# that ends in the empty one), the namespace of Vortani or VortaniMap, or the
# namespace of a package that depends on either of them: one that imports
# from them in its NAMESPACE, or whose DESCRIPTION names them in Depends,
# Imports, LinkingTo or Suggests (code that calls `VortaniMap::map_doubles()`
# and imports nothing). R finds a function's global variables in its top
# environment, so it says exactly whose code this is, and it is found without
# walking the call stack: one step per enclosing environment, once per
# assignment. Not matching the option `topLevelEnvironment` (NULL) keeps
# sys.source() and package builds from changing the answer.
writes_into <- function(frame) {
  top <- topenv(frame, NULL)
  if (identical(top, globalenv())) {
    return(TRUE)
  }
  if (!isNamespace(top)) {
    return(FALSE)
  }
  name <- getNamespaceName(top)
  known <- writers[[name]]
  # The answer is kept for the namespace it was found for: a package loaded
  # again (after it was reinstalled, or by pkgload) is another namespace, and
  # is asked again.
  if (!is.null(known) && identical(known$namespace, top)) {
    return(known$writes)
  }
  writes <- depends_on_us(top, name)
  writers[[name]] <- list(namespace = top, writes = writes)
  writes
}

# What writes_into() found for each namespace it was asked about, by name:
# the namespace and the answer.
writers <- new.env(parent = emptyenv())

# Does the namespace `ns` of the package `name` belong to Vortani or
# VortaniMap, import from them, or name them in its DESCRIPTION?
depends_on_us <- function(ns, name) {
  ours <- c("Vortani", "VortaniMap")
  if (name %in% ours || any(ours %in% names(getNamespaceImports(ns)))) {
    return(TRUE)
  }
  if (name == "base") {
    return(FALSE)
  }
  file <- file.path(getNamespaceInfo(ns, "path"), "DESCRIPTION")
  if (!file.exists(file)) {
    return(FALSE)
  }
  fields <- read.dcf(file, c("Depends", "Imports", "LinkingTo", "Suggests"))
  named <- unlist(strsplit(fields[!is.na(fields)], ","))
  # "VortaniMap (>= 0.3.0)" names VortaniMap.
  any(sub("[[:space:]]*\\(.*", "", trimws(named)) %in% ours)
}

# The refusal of an assignment that would make a mapping something a
# fixed-size file of doubles cannot be.
refuse_assignment <- function(what) {
  map_fail(
    "vortani_argument_error",
    sprintf(
      "A mapping cannot %s: it is a file of doubles. Assign into `x[]`, a copy of its values, instead.",
      what
    )
  )
}

#' Replacement functions on a mapping
#'
#' A mapping is a handle to a file, like a connection, not a value: R never
#' copies it. So `x[i] <- value`, `x[[i]] <- value`, `is.na(x) <- i` and
#' `split(x, f) <- value` write into the file, with their trace, only when the
#' code that assigns means to write into a mapping: code of the global
#' environment (scripts, your own functions, `local()`, closures, handlers),
#' of Vortani and VortaniMap, or of a package that names either of them in
#' its DESCRIPTION (in `Depends`, `Imports`, `LinkingTo` or `Suggests`, as
#' a package does that calls `VortaniMap::map_doubles()`) or imports from
#' them in its NAMESPACE. A package's DESCRIPTION is read once, the first
#' time its code assigns into a mapping. Anywhere else (base R, stats, other
#' packages) the assignment works on a copy of the values, as a plain double
#' vector, and prints and writes nothing, so that `pmax(2, x)`,
#' `replace(x, 2, 0)` or `ave(x)` give what they give on `x[]` and leave the
#' file as it was. (Only `pmax()` and `pmin()` differ from their answer on
#' `x[]`: they give `NA` where it holds `NaN`, as base R's `pmax()` and
#' `pmin()` do for any argument with a class.) Without Vortani loaded, an
#' assignment into a mapping stops with an error of class
#' `vortani_not_loaded_error`.
#'
#' `is.na(x) <- i` writes `NA` at the positions `i` selects, and
#' `split(x, f) <- value` writes each group's value at its positions, as
#' base R assigns them. `dimnames(x) <- value` names the rows and columns of
#' a mapping with dimensions (see [VortaniMap::vortani_map_matrix]); the
#' names are kept with the mapping, not in its file. A mapping keeps its size
#' and shape and has no names or levels: `names(x) <-`, `dim(x) <-`,
#' `levels(x) <-` and `length(x) <-` stop with an error (setting them to
#' `NULL`, the dimensions to `dim(x)`, or the length to `length(x)`, does
#' nothing; the shape is given to `map_doubles(path, dim = )`), and so does
#' `dimnames(x) <-` on a mapping without dimensions; all of them work on a
#' copy of the values for code that does not write into mappings.
#'
#' Functions that are not generic and set attributes on their argument, such
#' as `noquote()`, `I()`, `structure()`, `attr<-` and `class<-`, change the
#' mapping itself (an environment is never copied): give them `x[]`. One that
#' fails part way may leave the mapping without its class:
#' `structure(x, dim = c(2, 2))` clears the attributes before it fails to set
#' the dimensions, and then `x[1]` and `close(x)` no longer work;
#' `class(x) <- "vortani_map"` gives the class back. `mode(x) <- "numeric"`
#' leaves the mapping alone, and makes `x` its values with the class of a
#' mapping, which is no mapping and cannot be printed: use `x[]`.
#'
#' @param x A mapping made by [map_doubles()][VortaniMap::map_doubles].
#' @param value As for the function on a double vector.
#' @param f,drop,... As for [split()].
#' @return `x`, or for code that does not write into mappings the values of
#'   `x` with the assignment applied.
#' @name vortani_map_replacement
#' @examples
#' path <- tempfile(fileext = ".bin")
#' m <- map_doubles(path, length = 4)
#' is.na(m) <- 2
#' split(m, c(1, 2, 1, 2)) <- list(0, -1)
#' pmax(2, m) # a plain vector; the file is unchanged
#' m[]
#' close(m)
#' unlink(path)
NULL

#' @rdname vortani_map_replacement
#' @export
`is.na<-.vortani_map` <- function(x, value) {
  if (!writes_into(parent.frame())) {
    x <- x[]
    is.na(x) <- value
    return(x)
  }
  x[value] <- NA
  x
}

#' @rdname vortani_map_replacement
#' @export
`split<-.vortani_map` <- function(x, f, drop = FALSE, ..., value) {
  if (!writes_into(parent.frame())) {
    x <- x[]
    split(x, f, drop = drop, ...) <- value
    return(x)
  }
  # Base R's assignment, group after group, each value recycled over its
  # group's positions.
  groups <- split(seq_len(length(x)), f, drop = drop, ...)
  k <- 0L
  for (positions in groups) {
    k <- k %% length(value) + 1L
    x[positions] <- value[[k]]
  }
  x
}

# `setter(x, value)` as a replacement method of a mapping, whose values a
# mapping cannot take (`what` it cannot do) unless they leave it as it is
# (`unchanged`): called from `frame`, which gets a copy unless it writes into
# mappings.
assigned <- function(x, value, setter, what, frame,
                     unchanged = is.null(value)) {
  if (!writes_into(frame)) {
    return(setter(x[], value))
  }
  if (!unchanged) refuse_assignment(what)
  x
}

#' @rdname vortani_map_replacement
#' @export
`names<-.vortani_map` <- function(x, value) {
  assigned(x, value, `names<-`, "take names", parent.frame())
}

#' @rdname vortani_map_replacement
#' @export
`dim<-.vortani_map` <- function(x, value) {
  assigned(x, value, `dim<-`, "change its dimensions", parent.frame(),
    unchanged = identical(value, dim(x)) || (is.numeric(value) &&
      identical(as.integer(value), dim(x)))
  )
}

#' @rdname vortani_map_replacement
#' @export
`dimnames<-.vortani_map` <- function(x, value) {
  if (!writes_into(parent.frame())) {
    x <- x[]
    dimnames(x) <- value
    return(x)
  }
  if (is.null(dim(x)) && !is.null(value)) refuse_assignment("take dimnames")
  map_dimnames(x, value)
  x
}

#' @rdname vortani_map_replacement
#' @export
`levels<-.vortani_map` <- function(x, value) {
  assigned(x, value, `levels<-`, "take levels", parent.frame())
}

#' @rdname vortani_map_replacement
#' @export
`length<-.vortani_map` <- function(x, value) {
  assigned(x, value, `length<-`, "grow or shrink", parent.frame(),
    unchanged = is.numeric(value) && length(value) == 1 &&
      isTRUE(value == length(x))
  )
}
