# What changes under a call: the file cut by another process, a closed
# stdout, the package unloaded by R code inside the write, an environment
# that does not say how large the array is. Each crashed R once, or passed as
# a success, so each runs in a child: R must end the call with an R error, or
# complete it, and live on.

test_that("a file cut at any moment of a long write ends it in an R error", {
  skip_on_os("windows")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  # A shell cuts the file to nothing or to half while the child writes 2e7
  # elements into it, at a moment that differs from run to run: the staging,
  # the put-back of a chunk's old values, its print or its store.
  child <- c(
    "args <- commandArgs(TRUE)",
    "m <- map_doubles(args[[1]], length = 1e6)",
    "set.seed(as.integer(args[[3]]))",
    # The child runs at full speed also where this process does not
    # (valgrind): its write must outlast the delays.
    "p <- as.double(sample(1e6, 2e7, TRUE))",
    "system(sprintf('(sleep %s; truncate -s %s %s) &', args[[4]], args[[2]],",
    "  shQuote(args[[1]])))",
    "sink(nullfile())",
    "said <- tryCatch({ replace_real(m, p, 1); 'completed' },",
    "  vortani_bus_error = function(e) {",
    "    stopifnot(is.integer(e$written), is.logical(e$cut))",
    "    sprintf('%s written %d cut %s', conditionMessage(e), e$written, e$cut)",
    "  })",
    "sink()",
    "message(said)",
    "message('alive')"
  )
  runs <- expand.grid(size = c(0, 4e6), delay = c(0.05, 0.2))
  for (k in seq_len(nrow(runs))) {
    path <- withr::local_tempfile(fileext = ".bin")
    said <- run_child(child, nullfile(), c(
      path, format(runs$size[k], scientific = FALSE), k, runs$delay[k]
    ))
    label <- sprintf("cut to %s bytes after %s s", runs$size[k], runs$delay[k])
    expect_identical(said[length(said)], "alive", label = label)
    expect_match(
      said[1],
      paste0(
        "^Position [0-9]+ \\(element ([0-9]+) of the write\\) was not ",
        "written: .*written [0-9]+ cut TRUE$"
      ),
      label = label
    )
    # `cut` says that the file was seen cut; `written` counts the elements
    # before the one named.
    element <- as.numeric(sub("^Position [0-9]+ \\(element ([0-9]+) .*", "\\1",
      said[1]
    ))
    written <- as.numeric(sub(".* written ([0-9]+) cut .*", "\\1", said[1]))
    expect_identical(written, element - 1, label = label)
  }
})

test_that("a bus error's condition says how many elements were written", {
  skip_on_os("windows")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  m <- local_mapping(seq_len(2048))
  system2(truncate, c("-s", "4096", shQuote(m$path)))
  capture.output(err <- tryCatch(
    replace_real(m, c(1, 512, 600, 2), 0),
    error = identity
  ))
  expect_s3_class(err, c("vortani_bus_error", "error", "condition"))
  expect_identical(err$written, 2L)
  expect_true(err$cut)
  expect_null(conditionCall(err))
})

test_that("a write is bounded by the mapping itself when `bytes` is missing", {
  # `data` of a mapping of 10 doubles in environments without `bytes`, or
  # with one larger than the mapping, and a pointer of no mapping without
  # `bytes`: each is refused, without a byte written.
  child <- c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 10)",
    "outcome <- function(x, p) {",
    "  tryCatch({ replace_real(x, p, 1); 'completed' }, error = conditionMessage)",
    "}",
    "message(outcome(list2env(list(data = m$data)), 2e6))",
    "message(outcome(list2env(list(data = m$data, bytes = 8e6)), 11))",
    "other <- getNativeSymbolInfo('mmapReplaceReal', 'Vortani')$address",
    "message(outcome(list2env(list(data = other)), 1))",
    "message(sum(m[] != 0))",
    "message(outcome(list2env(list(data = m$data)), 10))",
    "message(m[10])"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  out <- withr::local_tempfile(fileext = ".txt")
  said <- run_child(child, out, path)
  expect_identical(said, c(
    "`positions[1]` is 2000000, past the end of the mapping (10 doubles in 80 bytes).",
    "`positions[1]` is 11, past the end of the mapping (10 doubles in 80 bytes).",
    paste(
      "`env` binds `data` with no `bytes` next to it, and `data` is not a",
      "mapping made by `map_doubles()`: the write has no size to stay within.",
      "Bind the array's size in bytes to `bytes` beside `data`."
    ),
    "0",
    "completed",
    "1"
  ))
  expect_identical(readLines(out), "i 0 p 10.000000 p2 9 v 1.000000 o 0.000000")
})

test_that("a closed stdout is a failed output, not a success", {
  skip_on_os("windows")
  child <- c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 10)",
    "said <- tryCatch({ replace_real(m, 1:10, 1); 'completed' },",
    "  error = conditionMessage)",
    "message(said)",
    "message(sum(m[] != 0))"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  # NULL: the child's stdout is closed.
  said <- run_child(child, NULL, path)
  expect_match(
    said[1],
    paste0(
      "^The trace could not be written \\(Bad file descriptor\\) from ",
      "`positions\\[1\\]` on: the 0 elements before it are written"
    )
  )
  expect_identical(said[2], "0")
})

test_that("unloading Vortani from inside a write leaves R running", {
  # A calling handler of the time limit that cuts the write short unloads
  # the package; the write then ends in its library, which stays loaded
  # until the package is loaded and unloaded again.
  child <- c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 1e5)",
    "p <- as.double(sample(1e5, 2e7, TRUE))",
    "sink(nullfile())",
    "warned <- NULL",
    "said <- tryCatch(",
    "  withCallingHandlers({",
    "    setTimeLimit(elapsed = 0.1, transient = TRUE)",
    "    replace_real(m, p, 1)",
    "    'completed'",
    "  }, error = function(e) {",
    "    setTimeLimit()",
    "    withCallingHandlers(unloadNamespace('Vortani'), warning = function(w) {",
    "      warned <<- conditionMessage(w)",
    "      invokeRestart('muffleWarning')",
    "    })",
    "  }),",
    "  error = conditionMessage",
    ")",
    "setTimeLimit()",
    "sink()",
    "message(warned)",
    "message(said)",
    "message(isNamespaceLoaded('Vortani'), ' ', 'Vortani' %in% names(getLoadedDLLs()))",
    child_loads("Vortani"),
    "m[1] <- 2",
    # The library that the package loaded again: the one that stayed, or
    # under pkgload::load_all() a copy of its own (pkgload leaves the one
    # that stayed).
    "loaded <- getNamespaceInfo('Vortani', 'DLLs')[['Vortani']][['path']]",
    "unloadNamespace('Vortani')",
    "paths <- vapply(getLoadedDLLs(), function(dll) dll[['path']], '')",
    "message(m[1], ' ', loaded %in% paths)"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  said <- run_child(child, nullfile(), path)
  expect_identical(said, c(
    paste(
      "Vortani's native library stays loaded: a write into a mapping is",
      "under way, and runs in it until it ends."
    ),
    "reached elapsed time limit",
    "FALSE TRUE",
    "2 FALSE"
  ))
})
