# Runs the lines of R `code` in a new R process with this library path and
# VortaniMap attached (loaded from the same source folder by
# pkgload::load_all() when this process has it so, as devtools::test()
# does), `args` its trailing arguments; returns what it wrote
# to stderr, and its exit status as the attribute "status". The child gets
# SIGINT's default disposition (where `env` can give it) even where this
# process was started with SIGINT ignored, which R from 4.5 on passes on.
run_child <- function(code, args = character()) {
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(
    c(
      sprintf(".libPaths(%s)", deparse1(.libPaths())),
      child_load(), code
    ),
    script
  )
  stderr <- withr::local_tempfile(fileext = ".txt")
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- c("env", "--default-signal=INT")
  works <- suppressWarnings(system2(env[1], c(env[-1], "true"),
    stdout = FALSE, stderr = FALSE
  )) == 0
  command <- c(if (works) env, shQuote(rscript))
  status <- system2(command[1], c(command[-1], shQuote(script), shQuote(args)),
    stdout = FALSE, stderr = stderr, timeout = 300
  )
  structure(readLines(stderr), status = status)
}

# The line that gives a child VortaniMap as this process has it.
child_load <- function() {
  if (isNamespaceLoaded("pkgload") && pkgload::is_dev_package("VortaniMap")) {
    sprintf(
      "pkgload::load_all(%s, helpers = FALSE, attach_testthat = FALSE, quiet = TRUE)",
      deparse1(getNamespaceInfo("VortaniMap", "path"))
    )
  } else {
    "suppressPackageStartupMessages(library(VortaniMap))"
  }
}
