# Base R's generics on a mapping, computed on its values: each method reads
# every value (`x[]`) and gives what base R gives on them. The summaries that
# read the file in place are in summaries.R.

#' Base R's functions on a mapping
#'
#' A mapping answers base R's generics as its values `x[]` would: arithmetic,
#' comparison and logic (the `Ops` group), the `Math` group (`abs()`,
#' `sqrt()`, `round()`, `cumsum()`, ...), `is.na()`, `is.finite()`,
#' `as.integer()`, `as.character()`, `as.list()` (and so `lapply()`),
#' `xtfrm()` (and so `order()`, `rank()`, `median()`, `quantile()`),
#' `sort()`, `rev()`, `unique()`, `duplicated()`, `summary()`, `format()`,
#' `str()`, `c()`, `cbind()`, `rbind()`, `as.data.frame()` (and so
#' `data.frame()`), `all.equal()`, `split()`, `rep()` and `diff()`, and,
#' where R's `match()` transforms objects through `mtfrm()` (R 4.6, not 4.2),
#' `match()` and `%in%`. Each reads every value into memory, as `x[]` does,
#' and its answer is a plain vector: none of them writes into the file.
#' `names(x)` is `NULL` and `is.numeric(x)` is `TRUE`, as for a double
#' vector.
#'
#' A mapping is a handle to a file, like a connection, not a value: R never
#' copies it. With Vortani loaded, code that assigns into a mapping writes
#' into its file only when it means to (your own code, and packages that
#' import Vortani or VortaniMap); the functions of R and of other packages
#' that assign into what they take to be their own copy, such as `pmin()`,
#' `pmax()`, `replace()` and `ave()`, get a copy of the values instead and
#' give what they give on `x[]` (see
#' [Vortani::vortani_map_replacement]). Without Vortani they stop with an
#' error. `na.omit()` and `na.exclude()` give what they give on `x[]`, and
#' `all.equal()` compares a mapping by its values as `target` and, as an S4
#' generic whose default is base R's function, as `current`.
#'
#' The summaries `sum()`, `prod()`, `min()`, `max()`, `range()`, `any()`,
#' `all()`, `mean()`, `anyNA()`, `which.min()` and `which.max()` read the file
#' in place instead (see [vortani_map_summaries]).
#'
#' Functions that are not generic answer about the object, an environment:
#' `typeof()`, `is.vector()`, `is.atomic()`, `is.double()`, `mode()`,
#' `unlist()` and `sprintf()` (which takes the environment's length), and
#' `unname()`, `drop()` and `identity()` return the mapping
#' itself. Others stop with R's own error (`var()`, `nchar()`); use `x[]`
#' there. Those that set attributes on their argument, such as `noquote()`,
#' `I()`, `structure()` and `as.relistable()`, change the mapping itself, since an
#' environment is never copied: give them `x[]`.
#' `c()` dispatches on its first argument only: `c(x, 1)` gives the values
#' and 1, but `c(1, x)` a list that holds the mapping.
#'
#' @param x,object,target A mapping made by [map_doubles()].
#' @param e1,e2 Operands, one of them a mapping.
#' @param current What `target` is compared with; a mapping is compared by
#'   its values.
#' @param decreasing,incomparables,f,drop As for [sort()], [unique()] and
#'   [split()].
#' @param recursive,use.names As for [c()].
#' @param deparse.level As for [cbind()].
#' @param row.names,optional,nm As for [as.data.frame()].
#' @param ... Passed on to the method for double vectors.
#' @return What the function gives on `x[]`.
#' @name vortani_map_values
#' @examples
#' path <- tempfile(fileext = ".bin")
#' writeBin(c(3, 1, NA, 2), path)
#' m <- map_doubles(path)
#' sort(m)
#' order(m)
#' m * 2 > 3
#' summary(m)
#' str(m)
#' close(m)
#' unlink(path)
NULL

#' @rdname vortani_map_values
#' @export
Ops.vortani_map <- function(e1, e2) {
  operator <- get(.Generic, envir = baseenv(), mode = "function")
  if (inherits(e1, "vortani_map")) e1 <- e1[]
  if (missing(e2)) {
    return(operator(e1))
  }
  if (inherits(e2, "vortani_map")) e2 <- e2[]
  operator(e1, e2)
}

#' @rdname vortani_map_values
#' @export
Math.vortani_map <- function(x, ...) {
  do.call(.Generic, list(x[], ...), envir = baseenv())
}

#' @rdname vortani_map_values
#' @export
is.na.vortani_map <- function(x) is.na(x[])

#' @rdname vortani_map_values
#' @export
is.nan.vortani_map <- function(x) is.nan(x[])

#' @rdname vortani_map_values
#' @export
is.finite.vortani_map <- function(x) is.finite(x[])

#' @rdname vortani_map_values
#' @export
is.infinite.vortani_map <- function(x) is.infinite(x[])

#' @rdname vortani_map_values
#' @export
is.numeric.vortani_map <- function(x) TRUE

#' @rdname vortani_map_values
#' @export
names.vortani_map <- function(x) NULL

#' @rdname vortani_map_values
#' @export
as.list.vortani_map <- function(x, ...) as.list(x[], ...)

#' @rdname vortani_map_values
#' @export
as.integer.vortani_map <- function(x, ...) as.integer(x[], ...)

#' @rdname vortani_map_values
#' @export
as.logical.vortani_map <- function(x, ...) as.logical(x[], ...)

#' @rdname vortani_map_values
#' @export
as.character.vortani_map <- function(x, ...) as.character(x[], ...)

#' @rdname vortani_map_values
#' @export
as.complex.vortani_map <- function(x, ...) as.complex(x[], ...)

#' @rdname vortani_map_values
#' @export
xtfrm.vortani_map <- function(x) x[]

#' @rdname vortani_map_values
#' @export
mtfrm.vortani_map <- function(x) x[]

#' @rdname vortani_map_values
#' @export
sort.vortani_map <- function(x, decreasing = FALSE, ...) {
  sort(x[], decreasing = decreasing, ...)
}

#' @rdname vortani_map_values
#' @export
rev.vortani_map <- function(x) rev(x[])

#' @rdname vortani_map_values
#' @export
unique.vortani_map <- function(x, incomparables = FALSE, ...) {
  unique(x[], incomparables = incomparables, ...)
}

#' @rdname vortani_map_values
#' @export
duplicated.vortani_map <- function(x, incomparables = FALSE, ...) {
  duplicated(x[], incomparables = incomparables, ...)
}

#' @rdname vortani_map_values
#' @export
anyDuplicated.vortani_map <- function(x, incomparables = FALSE, ...) {
  anyDuplicated(x[], incomparables = incomparables, ...)
}

#' @rdname vortani_map_values
#' @export
rep.vortani_map <- function(x, ...) rep(x[], ...)

#' @rdname vortani_map_values
#' @export
diff.vortani_map <- function(x, ...) diff(x[], ...)

#' @rdname vortani_map_values
#' @export
split.vortani_map <- function(x, f, drop = FALSE, ...) {
  split(x[], f, drop = drop, ...)
}

#' @rdname vortani_map_values
#' @export
summary.vortani_map <- function(object, ...) summary(object[], ...)

#' @rdname vortani_map_values
#' @export
format.vortani_map <- function(x, ...) format(x[], ...)

#' @rdname vortani_map_values
#' @method all.equal vortani_map
#' @export
all.equal.vortani_map <- function(target, current, ...) {
  if (inherits(current, "vortani_map")) current <- current[]
  all.equal(target[], current, ...)
}

# all.equal() dispatches on its target alone: as an S4 generic whose default
# is base R's function, it compares a mapping given as `current` by its
# values too. The class is known to S4 for this and for which.min() and
# which.max() (summaries.R).
methods::setOldClass("vortani_map")
methods::setGeneric("all.equal")

#' @rdname vortani_map_values
#' @exportMethod all.equal
setMethod("all.equal", methods::signature("ANY", "vortani_map"),
  function(target, current, ...) all.equal(target, current[], ...)
)

#' @rdname vortani_map_values
#' @importFrom stats na.omit
#' @export
na.omit.vortani_map <- function(object, ...) na.omit(object[], ...)

#' @rdname vortani_map_values
#' @importFrom stats na.exclude
#' @export
na.exclude.vortani_map <- function(object, ...) na.exclude(object[], ...)

#' @rdname vortani_map_values
#' @export
c.vortani_map <- function(..., recursive = FALSE, use.names = TRUE) {
  do.call(
    c, c(values_of(list(...)), recursive = recursive, use.names = use.names)
  )
}

#' @rdname vortani_map_values
#' @export
cbind.vortani_map <- function(..., deparse.level = 1) {
  bind(cbind, list(...), substitute(list(...))[-1], deparse.level)
}

#' @rdname vortani_map_values
#' @export
rbind.vortani_map <- function(..., deparse.level = 1) {
  bind(rbind, list(...), substitute(list(...))[-1], deparse.level)
}

#' @rdname vortani_map_values
#' @export
as.data.frame.vortani_map <- function(x, row.names = NULL, optional = FALSE,
                                      ..., nm = deparse1(substitute(x))) {
  as.data.frame(x[], row.names = row.names, optional = optional, ..., nm = nm)
}

#' @rdname vortani_map_values
#' @importFrom utils str
#' @export
str.vortani_map <- function(object, ...) {
  status <- .Call(C_vm_status, object$data)
  if (status %in% c("closed", "unmapped")) {
    what <- if (status == "closed") "closed" else "not mapped in this session"
    cat("vortani_map,", what, "\n")
    return(invisible())
  }
  args <- list(...)
  args$give.head <- NULL
  # str() shows at most three times `vec.len` values of a vector: the first
  # values up to one more than that show as it shows all of them.
  vec_len <- args$vec.len
  if (is.null(vec_len)) vec_len <- getOption("str", utils::strOptions())$vec.len
  n <- length(object)
  shown <- object[seq_len(min(n, ceiling(3 * vec_len) + 1))]
  cat("vortani_map [1:", format(n, scientific = FALSE), "] ", sep = "")
  do.call(utils::str, c(list(shown, give.head = FALSE), args))
}

# `args` with every mapping among them replaced by its values.
values_of <- function(args) {
  lapply(args, function(a) if (inherits(a, "vortani_map")) a[] else a)
}

# cbind() or rbind() of `args`, named as base R names the vectors among them
# from `exprs`, the arguments as written, by `deparse.level`.
bind <- function(fun, args, exprs, deparse.level) {
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  for (k in seq_along(args)) {
    if (nzchar(labels[[k]]) || length(dim(args[[k]])) == 2) next
    if (deparse.level == 2 || (deparse.level == 1 && is.symbol(exprs[[k]]))) {
      labels[[k]] <- deparse1(exprs[[k]])
    }
  }
  args <- values_of(args)
  names(args) <- labels
  do.call(fun, c(args, deparse.level = 0))
}
