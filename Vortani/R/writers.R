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
# namespace of a package that imports from either of them. R finds a
# function's global variables in its top environment, so it says exactly
# whose code this is, and it is found without walking the call stack: one
# step per enclosing environment, once per assignment. Not matching the
# option `topLevelEnvironment` (NULL) keeps sys.source() and package builds
# from changing the answer.
writes_into <- function(frame) {
  top <- topenv(frame, NULL)
  if (identical(top, globalenv())) {
    return(TRUE)
  }
  if (!isNamespace(top)) {
    return(FALSE)
  }
  ours <- c("Vortani", "VortaniMap")
  getNamespaceName(top) %in% ours ||
    any(ours %in% names(getNamespaceImports(top)))
}

# The refusal of an assignment that would make a mapping something a
# fixed-size file of doubles cannot be.
cannot <- function(what) {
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
#' of Vortani and VortaniMap, or of a package that imports from either of
#' them. Anywhere else (base R, stats, other packages) the assignment works on
#' a copy of the values, as a plain double vector, and prints and writes
#' nothing, so that `pmax(2, x)`, `replace(x, 2, 0)` or `ave(x)` give what
#' they give on `x[]` and leave the file as it was.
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
#' as `noquote()`, `I()`, `structure()`, `attr<-`, `class<-` and `mode<-`,
#' change the mapping itself (an environment is never copied): give them
#' `x[]`.
#'
#' @param x A mapping made by [map_doubles()].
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
  if (!unchanged) cannot(what)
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
  if (is.null(dim(x)) && !is.null(value)) cannot("take dimnames")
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
