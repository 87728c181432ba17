# Runs the testthat suites of the installed packages named on the command line
# and ends with one line counted from the results, "N passed, N failed, N
# skipped", followed on the same line by the failed tests (package, file and
# test) when there are any. VORTANI_TEST_FILTER, when set, runs only the test
# files whose names match it (test_dir()'s `filter`), in the packages that
# have such files.
suppressPackageStartupMessages(library(testthat))

filter <- Sys.getenv("VORTANI_TEST_FILTER")
counts <- c(passed = 0, failed = 0, skipped = 0)
failures <- character()
for (pkg in commandArgs(trailingOnly = TRUE)) {
  # The names that test_dir() matches `filter` against.
  scripts <- sub("\\.[rR]$", "", sub("^test[-_]?", "", list.files(
    file.path(pkg, "tests", "testthat"), "^test.*\\.[rR]$"
  )))
  if (nzchar(filter) && !any(grepl(filter, scripts))) next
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
  failures <- c(failures, sprintf(
    "%s/%s: \"%s\"", pkg, results$file[failed], results$test[failed]
  ))
}

named <- if (length(failures) > 0) {
  paste0("; failed: ", paste(failures, collapse = ", "))
} else {
  ""
}
cat(sprintf(
  "%d passed, %d failed, %d skipped%s\n",
  counts[["passed"]], counts[["failed"]], counts[["skipped"]], named
))
quit(status = if (counts[["failed"]] > 0) 1 else 0)
