# Assignments into a mapping, `x[i] <- value` and `x[[i]] <- value`: the
# methods that R finds for them, which hand each call to the Vortani
# package, where the writes and their trace are, or stop and say to load it.
#
# They are registered here rather than in Vortani so that R finds a method
# whether Vortani is loaded or not: without one, R's own assignment would stop
# with "object of type 'environment' is not subsettable", which does not say
# what is wrong, and a method that Vortani registered in place of one of
# VortaniMap's would make R print that it was overwritten whenever Vortani is
# loaded. A method that Vortani left registered when it was unloaded would
# also run code of a namespace that is gone; these look for Vortani at every
# call.

#' @rdname vortani_map
#' @export
`[<-.vortani_map` <- function(x, ..., value) {
  if (!isNamespaceLoaded("Vortani")) vortani_not_loaded()
  write <- getNamespace("Vortani")$assign_subset
  frame <- parent.frame()
  if (missing(value)) {
    return(eval(value_last(quote(write(x, frame = frame)), ...length())))
  }
  write(x, ..., value = value, frame = frame)
}

#' @rdname vortani_map
#' @export
`[[<-.vortani_map` <- function(x, ..., value) {
  if (!isNamespaceLoaded("Vortani")) vortani_not_loaded()
  write <- getNamespace("Vortani")$assign_element
  frame <- parent.frame()
  if (missing(value)) {
    return(eval(value_last(quote(write(x, frame = frame)), ...length())))
  }
  write(x, ..., value = value, frame = frame)
}

# The error of an assignment into a mapping while Vortani is not loaded.
# Otherwise the methods above hand the assignment to Vortani's function for
# it, with the frame it was made from (so that Vortani tells whose code
# assigns); getNamespace() of a loaded namespace looks it up and nothing
# else, in a third of the time of asNamespace() and get().
vortani_not_loaded <- function() {
  map_fail(
    "vortani_not_loaded_error",
    paste(
      "Writing into a mapping needs the Vortani package, which is not",
      "loaded: call `library(Vortani)` first, or read the values with",
      "`x[]` and assign into that copy."
    )
  )
}

# `call`, a call of a writer made in a method of `x, ..., value` whose
# `value` is missing, with that method's `...` as base R's `[<-` and `[[<-`
# take them when the value is not named: the last of them is the value, and
# those before it are the subscripts (`[<-`(x, i, v), do.call("[<-",
# list(x, i, v)), lapply(list(x), "[<-", i, v)). They go by their names in
# `...` (..1, ..2), so that a subscript left empty stays missing. With no
# argument but `x`, the writer says that `value` is missing.
value_last <- function(call, n) {
  if (n == 0) {
    return(call)
  }
  dots <- lapply(sprintf("..%d", seq_len(n)), as.name)
  parts <- as.list(call)
  as.call(c(parts[1:2], dots[-n], list(value = dots[[n]]), parts[-(1:2)]))
}
