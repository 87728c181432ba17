# Runs the testthat suites of the installed packages named on the command line
# and ends with one line counted from the results. VORTANI_TEST_FILTER, when
# set, runs only the test files whose names match it (test_dir()'s `filter`).
suppressPackageStartupMessages(library(testthat))

filter <- Sys.getenv("VORTANI_TEST_FILTER")
counts <- c(passed = 0, failed = 0, skipped = 0)
for (pkg in commandArgs(trailingOnly = TRUE)) {
  cat("\n== ", pkg, " ==\n", sep = "")
  results <- as.data.frame(test_dir(
    file.path(pkg, "tests", "testthat"),
    filter = if (nzchar(filter)) filter,
    package = pkg,
    load_package = "installed",
    reporter = ProgressReporter$new(show_praise = FALSE),
    stop_on_failure = FALSE
  ))
  failed <- results$failed > 0 | results$error
  skipped <- !failed & results$skipped
  counts <- counts + c(sum(!failed & !skipped), sum(failed), sum(skipped))
}

cat(sprintf(
  "%d passed, %d failed, %d skipped\n",
  counts[["passed"]], counts[["failed"]], counts[["skipped"]]
))
quit(status = if (counts[["failed"]] > 0) 1 else 0)
