# How base R's functions that are not generic, or not generic in the
# argument that may be a mapping, are made to answer for a mapping:
# which.min() and which.max() (summaries.R), all.equal() with a mapping as
# `current` (compute.R), and colSums(), colMeans(), rowSums(), rowMeans(),
# rownames<-(), colnames<-() and, before R 4.4, %*% (matrix.R).
#
# Each is a plain function of this package, made by for_mappings(), with the
# arguments of base R's function of the same name: when an argument that it
# looks at is a mapping, it calls this package's method with all the
# arguments; otherwise it calls base R's function with them, untouched. It
# evaluates nothing but the arguments it looks at, in the order base R
# evaluates them, and raises nothing of its own, so that a condition raised
# inside an argument reaches the caller as it would without the package (an
# S4 generic of the base function would evaluate the arguments it dispatches
# on itself, and turn their errors into its own). Attaching the package
# masks base R's functions (zzz.R says why R does not list them).

# The function `name` of base R, calling the function named `method` of this
# package instead when one of the arguments named `dispatch` (by default the
# first) is a mapping.
for_mappings <- function(name, method, dispatch = NULL) {
  args <- formals(args(get(name, envir = baseenv(), mode = "function")))
  if (is.null(dispatch)) dispatch <- names(args)[[1]]
  passed <- lapply(names(args), as.name)
  names(passed) <- ifelse(names(args) == "...", "", names(args))
  looks <- lapply(dispatch, function(arg) {
    call("inherits", as.name(arg), "vortani_map")
  })
  test <- Reduce(function(a, b) call("||", a, b), looks)
  body <- call(
    "if", test,
    as.call(c(as.name(method), passed)),
    as.call(c(call("::", quote(base), as.name(name)), passed))
  )
  as.function(c(args, body), envir = topenv())
}
