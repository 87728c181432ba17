# The one way the tests run R code in a child process (as Vortani's tests
# run theirs). Runs the lines of R `code` in a new R process with this
# library path and VortaniMap attached (loaded from the same source folder
# by pkgload::load_all() when this process has it so, as devtools::test()
# does), with `args` as its trailing arguments; returns what it wrote to
# stderr, and its exit status as the attribute "status". Its stdout goes to
# the file `stdout` (FALSE: to the null device; NULL: closed). The child gets
# SIGINT's default disposition (where `env` can give it) even where this
# process was started with SIGINT ignored, which R from 4.5 on passes on.
run_child <- function(code, stdout = FALSE, args = character()) {
  dir <- withr::local_tempdir()
  script <- file.path(dir, "child.R")
  writeLines(
    c(sprintf(".libPaths(%s)", deparse1(.libPaths())), child_load(), code),
    script
  )
  stderr <- file.path(dir, "stderr.txt")
  output <- if (is.null(stdout)) {
    ">&-"
  } else {
    c(">", shQuote(if (isFALSE(stdout)) nullfile() else stdout))
  }
  env <- c("env", "--default-signal=INT")
  works <- suppressWarnings(system2(env[1], c(env[-1], "true"),
    stdout = FALSE, stderr = FALSE
  )) == 0
  # The shell becomes the child, which a timeout then ends.
  command <- c(
    "exec", if (works) env, shQuote(file.path(R.home("bin"), "Rscript")),
    shQuote(script), shQuote(args), "2>", shQuote(stderr), output
  )
  status <- system2("sh", c("-c", shQuote(paste(command, collapse = " "))),
    timeout = 300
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
