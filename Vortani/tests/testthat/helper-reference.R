# The plain per-line loop in `reference/per-line.c`, compiled once per test
# run. Returns a function of (positions, values, env) like the routine's.
reference_routine <- local({
  routine <- NULL
  function() {
    if (is.null(routine)) {
      dir <- tempfile("reference")
      dir.create(dir)
      file.copy(test_path("reference", "per-line.c"), dir)
      so <- file.path(dir, paste0("per-line", .Platform$dynlib.ext))
      src <- file.path(dir, "per-line.c")
      log <- system2(
        file.path(R.home("bin"), "R"),
        c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
        stdout = TRUE, stderr = TRUE
      )
      if (!file.exists(so)) {
        stop("Could not build the reference routine:\n",
          paste(log, collapse = "\n"),
          call. = FALSE
        )
      }
      symbol <- getNativeSymbolInfo("trace_per_line", dyn.load(so))
      routine <<- function(positions, values, env) {
        invisible(.Call(symbol, positions, values, env))
      }
    }
    routine
  }
})
