# Base R's generics on a mapping, computed on its values: each method gives
# what base R gives on `x[]`. Comparisons with one number read the file in
# blocks into their answer, arithmetic and the Math group compute into the
# values they read, sort() sorts the values it reads where they lie, and the
# rest read `x[]`: most of these are made from one table, `passed_on`. The summaries that read the file in place are in
# summaries.R.

#' Base R's functions on a mapping
#'
#' A mapping answers base R's generics as its values `x[]` would: arithmetic,
#' comparison and logic (the `Ops` group), the `Math` group (`abs()`,
#' `sqrt()`, `round()`, `cumsum()`, ...), `is.na()`, `is.finite()`,
#' `as.integer()`, `as.character()`, `as.list()` (and so `lapply()` and
#' `sapply()`),
#' `xtfrm()` (and so `order()`, `rank()`, `median()`, `quantile()`),
#' `sort()`, `rev()`, `unique()`, `duplicated()`, `summary()`, `format()`,
#' `str()`, `c()`, `cbind()`, `rbind()`, `as.data.frame()` (and so
#' `data.frame()`), `all.equal()`, `split()`, `rep()`, `diff()` and `table()`,
#' and,
#' where R's `match()` transforms objects through `mtfrm()` (R 4.6, not 4.2),
#' `match()` and `%in%`. Their answers are plain vectors: none of them writes
#' into the file. A comparison of a mapping with one number (`x > 0.5`,
#' `0 == x`) and `!x` read the file in blocks straight into their logical
#' answer; arithmetic and the functions of the `Math` group of one argument
#' (`x * 2`, `-x`, `abs(x)`, `sqrt(x)`) compute into the values they read, so
#' that the answer is the only copy of them; comparisons and logic with a
#' vector as long as the mapping, and `Math` functions with further
#' arguments (`round(x, 1)`, `log(x, 2)`), go a block of 65,536 values at a
#' time, and each distinct warning is given once, as base R gives it.
#' Arithmetic of two mappings, or of a mapping and a vector as long, goes so
#' too (`x + x`): only a block of each operand is in memory beside the
#' answer. `is.na()`, `is.nan()`, `is.finite()`, `is.infinite()`,
#' `cumsum()`, `cumprod()`, `cummax()` and `cummin()` read the file in blocks
#' into their answer, and so does a logical subscript (`x[x > 0.5]`, see
#' [vortani_map]). `sort()` (and so `median()` and `quantile()`) reads the
#' values once and sorts them where they lie, fully or partially, so that no
#' copy of them stands beside its answer (base R's sort of a vector makes
#' one); it takes base R's way on `x[]` for arguments other than
#' `decreasing`, `partial` and `na.last = NA`, for a partial sort of values
#' that hold `NA` or `NaN`, and for a mapping with dimensions. The rest read
#' every value into memory, as `x[]` does, beside their answer.
#' `names(x)` is `NULL` and `is.numeric(x)` is `TRUE`, as for a double
#' vector.
#'
#' A mapping is a handle to a file, like a connection, not a value: R never
#' copies it. With the Vortani package loaded, code that assigns into a
#' mapping writes into its file only when it means to (your own code, and
#' packages that name Vortani or VortaniMap in their DESCRIPTION or import
#' from them); the functions of R and of other packages that assign into
#' what they take to be their own copy, such as `pmin()`, `pmax()`,
#' `replace()` and `ave()`, get a copy of the values instead and give what
#' they give on `x[]`, except that `pmax()` and `pmin()` give `NA` where `x[]` holds
#' `NaN`, as base R's `pmax()` and `pmin()` do for any argument with a class
#' (they take another path for those). Without Vortani they stop with an
#' error of class `vortani_not_loaded_error`. `pmax()` and `pmin()` give
#' their answer the attributes of their first argument, so with a mapping
#' first their answer is refused by every use, with a message that says to
#' give them `x[]`.
#' `na.omit()` and `na.exclude()` give what they give on `x[]`, and
#' `all.equal()` compares a mapping by its values as `target` and, as
#' VortaniMap's own function that calls base R's for everything else, as
#' `current`.
#'
#' Functions written in C that take a double vector, in base R or in other
#' packages (`matrixStats::anyMissing()`, `data.table::data.table()`), see an
#' environment and answer about it, wrongly: give them `x[]`.
#'
#' The summaries `sum()`, `prod()`, `min()`, `max()`, `range()`, `any()`,
#' `all()`, `mean()`, `anyNA()`, `which.min()` and `which.max()` read the file
#' in place instead (see [vortani_map_summaries]).
#'
#' Functions that are not generic answer about the object, an environment:
#' `typeof()`, `is.vector()`, `is.atomic()`, `is.double()`, `mode()`,
#' `unlist()` and `sprintf()` (which takes the environment's length), and
#' `unname()`, `drop()` and `identity()` return the mapping
#' itself. Others stop with R's own error (`var()`, `nchar()`, `cut()`,
#' `lengths()`); use `x[]`
#' there. Those that set attributes on their argument, such as `noquote()`,
#' `I()`, `structure()` and `as.relistable()`, change the mapping itself, since an
#' environment is never copied: give them `x[]`. One that fails part way, as
#' `structure(x, dim = c(2, 2))` does, may leave the mapping without its
#' class; `class(x) <- "vortani_map"` gives it back.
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
  if (missing(e2)) {
    map_usable(e1)
    # !x is x == 0, NA for NA and NaN; -x and +x compute into the values
    # they are given.
    if (.Generic == "!") {
      return(shaped(
        .Call(C_vm_compare, .subset2(e1, "data"), comparisons[["=="]], 0), e1
      ))
    }
    return(operator(e1[]))
  }
  n <- if (inherits(e1, "vortani_map")) length(e1) else length(e2)
  if (inherits(e1, "vortani_map") && inherits(e2, "vortani_map") &&
    !identical(dim(e1), dim(e2))) {
    # Base R's answer on the values, or its error of arrays that differ.
    return(operator(e1[], e2[]))
  }
  if (.Generic %in% names(comparisons)) {
    compared <- compared_in_place(e1, e2, .Generic)
    if (!is.null(compared)) {
      return(shaped(compared, e1, e2))
    }
  }
  blocks <- by_block(e1, n) && by_block(e2, n)
  long <- blocks && length(e1) == n && length(e2) == n
  if (long && .Generic %in% names(arithmetic)) {
    return(shaped(
      .Call(C_vm_arithmetic, operand(e1), operand(e2), arithmetic[[.Generic]]),
      e1, e2
    ))
  }
  if (.Generic %in% c("+", "-", "*", "/", "^", "%%", "%/%") && !long) {
    # Base R's arithmetic computes into an operand that nothing else
    # references: the values read for it are the answer's memory. Two
    # operands as long as the mapping go in blocks, into the answer alone.
    return(operator(values_of_one(e1), values_of_one(e2)))
  }
  if (blocks) {
    return(shaped(in_blocks(n, function(from, count) {
      operator(values_at(e1, from, count), values_at(e2, from, count))
    }), e1, e2))
  }
  operator(values_of_one(e1), values_of_one(e2))
}

#' @rdname vortani_map_values
#' @export
Math.vortani_map <- function(x, ...) {
  map_usable(x)
  fun <- get(.Generic, envir = baseenv(), mode = "function")
  args <- list(...)
  # The cumulative functions read the file into their answer; base R's
  # functions of one argument compute into the values they are given; the
  # others, elementwise, a block at a time.
  if (length(args) == 0 && .Generic %in% names(cumulative)) {
    return(.Call(
      C_vm_cumulate, .subset2(x, "data"), cumulative[[.Generic]], fun,
      .Generic == "cummax"
    ))
  }
  if (length(args) == 0 || startsWith(.Generic, "cum") ||
    !all(vapply(args, by_block, NA, 1))) {
    return(fun(x[], ...))
  }
  shaped(in_blocks(length(x), function(from, count) {
    do.call(fun, c(list(values_at(x, from, count)), args))
  }), x)
}

# `out`, computed on the values of mappings in place or a block at a time,
# with the dimensions and dimnames that base R gives it on their values:
# those of the first operand that is a mapping with dimensions.
shaped <- function(out, e1, e2 = NULL) {
  for (y in list(e1, e2)) {
    if (inherits(y, "vortani_map") && !is.null(dim(y))) {
      dim(out) <- dim(y)
      dimnames(out) <- dimnames(y)
      return(out)
    }
  }
  out
}

# The arithmetic of two operands as long as a mapping, by its code in
# vm_arithmetic(), and what the routine takes for an operand.
arithmetic <- c("+" = 1L, "-" = 2L, "*" = 3L, "/" = 4L)
operand <- function(y) if (inherits(y, "vortani_map")) .subset2(y, "data") else y

# The cumulative functions, by their kind in vm_cumulate().
cumulative <- c(cummax = 0L, cummin = 0L, cumsum = 1L, cumprod = 2L)

# The comparisons that a mapping makes with one number in place, by their
# code in vm_compare(), and each one's mirror (`1 < m` is `m > 1`).
comparisons <- c("==" = 1L, "!=" = 2L, "<" = 3L, "<=" = 4L, ">=" = 5L, ">" = 6L)
mirrored <- c("==" = "==", "!=" = "!=", "<" = ">", "<=" = ">=", ">=" = "<=",
  ">" = "<")

# `e1 generic e2` read from the file into its logical answer, where one side
# is a mapping and the other a plain number or logical of length 1; NULL for
# other operands.
compared_in_place <- function(e1, e2, generic) {
  if (!inherits(e1, "vortani_map")) {
    return(compared_in_place(e2, e1, mirrored[[generic]]))
  }
  if (inherits(e2, "vortani_map") || !by_block(e2, 1) || length(e2) != 1) {
    return(NULL)
  }
  map_usable(e1)
  .Call(C_vm_compare, .subset2(e1, "data"), comparisons[[generic]],
    as.double(e2))
}

# The values of `y` when it is a mapping, else `y`.
values_of_one <- function(y) if (inherits(y, "vortani_map")) y[] else y

# Doubles per block of the methods that compute block by block: 512 KiB.
block_size <- 2^16

# Whether `y`, beside mappings of `n` doubles, can be taken a block at a
# time: a mapping of `n` doubles, or a plain number or logical vector (no
# attributes) of length 1 or `n`, which base R takes without recycling.
by_block <- function(y, n) {
  if (inherits(y, "vortani_map")) {
    map_usable(y)
    return(length(y) == n)
  }
  (is.double(y) || is.integer(y) || is.logical(y)) && is.null(attributes(y)) &&
    length(y) %in% c(1, n)
}

# The values of `y` at the `count` positions from `from`: read from the file
# for a mapping, taken from `y` when it is as long as the mappings, `y`
# itself otherwise.
values_at <- function(y, from, count) {
  if (inherits(y, "vortani_map")) {
    .Call(C_vm_read_block, .subset2(y, "data"), from, count)
  } else if (length(y) == 1) {
    y
  } else {
    y[from:(from + count - 1)]
  }
}

# What `f` gives on all `n` positions, computed on blocks of them into one
# vector: f(from, count) is the answer at the `count` positions from `from`,
# of one type for every block. Only a block of the values is in memory
# beside the answer, which vm_blocks() allocates once and copies each block
# into. Each distinct warning is given once, as base R gives it once for the
# whole.
in_blocks <- function(n, f) {
  if (n <= block_size) {
    return(f(1, n))
  }
  warned <- list()
  out <- withCallingHandlers(
    .Call(C_vm_blocks, as.double(n), block_size, f, environment()),
    warning = function(w) {
      message <- conditionMessage(w)
      if (is.null(warned[[message]])) warned[[message]] <<- w
      invokeRestart("muffleWarning")
    }
  )
  for (w in warned) warning(w)
  out
}

#' @rdname vortani_map_values
#' @export
is.numeric.vortani_map <- function(x) TRUE

#' @rdname vortani_map_values
#' @export
is.na.vortani_map <- function(x) classified(x, 1L)

#' @rdname vortani_map_values
#' @export
is.nan.vortani_map <- function(x) classified(x, 2L)

#' @rdname vortani_map_values
#' @export
is.finite.vortani_map <- function(x) classified(x, 3L)

#' @rdname vortani_map_values
#' @export
is.infinite.vortani_map <- function(x) classified(x, 4L)

# is.na(), is.nan(), is.finite() or is.infinite() of `x` by their `kind` in
# vm_classify(), read from the file into the logical answer.
classified <- function(x, kind) {
  map_usable(x)
  shaped(.Call(C_vm_classify, .subset2(x, "data"), kind), x)
}

#' @rdname vortani_map_values
#' @export
names.vortani_map <- function(x) NULL

#' @rdname vortani_map_values
#' @export
xtfrm.vortani_map <- function(x) x[]

#' @rdname vortani_map_values
#' @export
mtfrm.vortani_map <- function(x) x[]

#' @rdname vortani_map_values
#' @export
sort.vortani_map <- function(x, decreasing = FALSE, ...) {
  sorted <- sorted_in_place(x, decreasing, ...)
  if (is.null(sorted)) sort(x[], decreasing = decreasing, ...) else sorted
}

# The values of the mapping `x` as sort(x[], decreasing, ...) gives them,
# read once and sorted where they lie (sort.cpp), so that no copy of them
# stands beside the answer, where base R's sort() makes one: a full sort
# without NA and NaN, or a partial one (as median() and quantile() ask for)
# of values that hold none. NULL for the rest (other arguments, a mapping
# with dimensions, a vector too long for R's partial sort), which base R
# sorts on `x[]`.
sorted_in_place <- function(x, decreasing, partial = NULL, na.last = NA, ...) {
  map_usable(x)
  if (...length() > 0 || !is.null(dim(x)) || !is_flag(decreasing) ||
    !identical(na.last, NA)) {
    return(NULL)
  }
  # The values read are handed to .Call() at once, so that no other object
  # holds them while they are sorted where they lie.
  if (is.null(partial)) {
    return(.Call(C_vm_sort, if (anyNA(x)) x[!is.na(x)] else x[], decreasing))
  }
  n <- length(x)
  whole <- is.numeric(partial) && !is.object(partial) &&
    length(partial) > 0 && !anyNA(partial) &&
    all(partial >= 1 & partial <= n & partial == trunc(partial))
  if (decreasing || !whole || n > .Machine$integer.max || anyNA(x)) {
    return(NULL)
  }
  .Call(C_vm_psort, x[], sort(as.double(partial)))
}

# The generics whose method hands the values of the mapping to the function
# of the same name, with the generic's other arguments passed on by name:
# as.integer.vortani_map is function(x, ...) as.integer(x[], ...) and
# rev.vortani_map is function(x) rev(x[]). Each method takes its generic's formals; the help's usage lines and
# the NAMESPACE's registrations are made from this table too.
passed_on <- c(
  "as.list", "as.integer",
  "as.logical", "as.character", "as.complex", "rev", "unique",
  "duplicated", "anyDuplicated", "rep", "diff", "split", "summary", "format",
  "na.omit", "na.exclude", "t", "as.matrix", "as.array"
)

# The method for a mapping of the generic named `generic`, written as one
# writes it by hand, in this namespace (so that loading the package again
# registers the same methods, without a message that they were overwritten).
passed_on_method <- function(generic) {
  args <- formals(args(get(generic)))
  others <- names(args)[-1]
  rest <- lapply(others, as.name)
  names(rest) <- ifelse(others == "...", "", others)
  values <- call("[", as.name(names(args)[1]))
  as.function(
    c(args, as.call(c(as.name(generic), values, rest))),
    envir = topenv()
  )
}

list2env(
  stats::setNames(
    lapply(passed_on, passed_on_method), paste0(passed_on, ".vortani_map")
  ),
  envir = topenv()
)

# The help's usage lines of the methods made from `passed_on`, for roxygen.
passed_on_usage <- function() {
  usage <- vapply(passed_on, function(generic) {
    args <- formals(get(paste0(generic, ".vortani_map")))
    defaults <- vapply(args, deparse1, "")
    shown <- ifelse(
      nzchar(defaults), paste(names(args), "=", defaults), names(args)
    )
    sprintf(
      "\\method{%s}{vortani_map}(%s)", generic, paste(shown, collapse = ", ")
    )
  }, "")
  c(
    paste("@aliases", paste0(passed_on, ".vortani_map", collapse = " ")),
    "@usage", rbind(usage, "")
  )
}

#' @name vortani_map_values
#' @importFrom stats na.omit na.exclude
#' @eval passed_on_usage()
#' @evalNamespace sprintf("S3method(%s,vortani_map)", passed_on)
NULL

# all.equal() dispatches on `target` alone: this package's all.equal() is
# base R's for everything but a mapping as `target` or `current` (see
# base-functions.R), and the method, registered on base R's generic, serves
# code that calls base R's. It is registered on this package's all.equal()
# too, where R 4.2's check looks for it. (`all.equal` is named, so that
# roxygen does not take it for a method of all(); its usage is base R's,
# which R's check would take for a method of all() too.)

#' @rdname vortani_map_values
#' @export all.equal
all.equal <- for_mappings(
  "all.equal", "all_equal_values", c("target", "current")
)

#' @rdname vortani_map_values
#' @usage \method{all.equal}{vortani_map}(target, current, ...)
#' @rawNamespace S3method(base::all.equal, vortani_map)
#' @rawNamespace S3method(all.equal, vortani_map)
all.equal.vortani_map <- function(target, current, ...) {
  all_equal_values(target, current, ...)
}

# all.equal() of the values of the mappings among `target` and `current`.
all_equal_values <- function(target, current, ...) {
  if (inherits(target, "vortani_map")) target <- target[]
  if (inherits(current, "vortani_map")) current <- current[]
  base::all.equal(target, current, ...)
}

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
  d <- dim(object)
  extents <- if (is.null(d)) n else d
  cat("vortani_map [",
    paste0("1:", format(extents, scientific = FALSE), collapse = ", "), "] ",
    sep = ""
  )
  do.call(utils::str, c(list(shown, give.head = FALSE), args))
}

# `args` with every mapping among them replaced by its values.
values_of <- function(args) lapply(args, values_of_one)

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

#' @rdname vortani_map_values
#' @param a,perm As for [aperm()].
#' @export
aperm.vortani_map <- function(a, perm = NULL, ...) aperm(a[], perm, ...)
