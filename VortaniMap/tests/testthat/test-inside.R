# R code that runs inside a read (an interrupt's handler that resumes, a
# time limit) between the blocks of a summary: it cannot close the mapping
# nor take the library away from under the read, and R lives.

# The child sums a sparse mapping of 2 * 10^8 zeros (1.6 GB, no disk), long
# enough for an interrupt from a shell started just before to fall inside,
# with `handler` as its calling handler of the interrupt, which resumes.
inside_sum <- function(handler) {
  c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 2e8, sparse = TRUE)",
    "seen <- 'no interrupt'",
    paste0("handler <- ", handler),
    "system(sprintf('(sleep 0.05; kill -INT %d) &', Sys.getpid()))",
    "total <- withCallingHandlers(sum(m), interrupt = function(e) {",
    "  handler()",
    "  invokeRestart('resume')",
    "})",
    "message(seen)",
    "message(total)"
  )
}

test_that("close() inside a read is refused, and allowed once it ended", {
  child <- c(
    inside_sum(
      "function() seen <<- tryCatch(close(m), error = conditionMessage)"
    ),
    # A read cut short by an error counts itself out too.
    "setTimeLimit(elapsed = 0.05, transient = TRUE)",
    "try(sum(m), silent = TRUE)",
    "setTimeLimit()",
    "close(m)",
    "message('closed')"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  said <- run_child(child, args = path)
  expect_identical(attr(said, "status"), 0L)
  expect_identical(said, structure(c(
    paste(
      "The mapping cannot be closed while a read of it is in progress;",
      "close it once the read has ended."
    ),
    "0", "closed"
  ), status = 0L))
})

test_that("unloading VortaniMap inside a read keeps its library, R lives", {
  child <- c(
    inside_sum(paste(
      "function() withCallingHandlers(unloadNamespace('VortaniMap'),",
      "warning = function(w) {",
      "  seen <<- conditionMessage(w);",
      "  invokeRestart('muffleWarning')",
      "})"
    )),
    "message(isNamespaceLoaded('VortaniMap'))",
    "message('VortaniMap' %in% names(getLoadedDLLs()))",
    "rm(m)",
    "invisible(gc())", # the mapping's finalizer, in the library kept
    "message('alive')"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  said <- run_child(child, args = path)
  expect_identical(attr(said, "status"), 0L)
  expect_identical(as.vector(said), c(
    paste(
      "VortaniMap's native library stays loaded: mappings made by",
      "`map_doubles()` are still in use, or one of its calls is under way."
    ),
    "0", "FALSE", "TRUE", "alive"
  ))
})

test_that("unloading VortaniMap when nothing uses it drops its library", {
  child <- c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 4)",
    "close(m)",
    "rm(m)",
    "unloadNamespace('VortaniMap')",
    "message('VortaniMap' %in% names(getLoadedDLLs()))"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  expect_identical(as.vector(run_child(child, args = path)), "FALSE")
})
